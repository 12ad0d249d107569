// Request/reply round trip over a pseudo-terminal pair, and the cost of
// waiting on a silent line.
//
// Polled round trips: the board side (the master end) is served inline in the
// same thread, identically for both variants: it waits for the 5-byte request
// and answers with a 6-byte reply. Library: QacsWrite, then QacsRead polled
// until a frame is complete. Raw: write() of the same request, then read()
// polled until the reply is in.
//
// Waiting round trips: a board thread answers each request as it comes.
// Library: QacsWrite, then QacsWaitRead. Raw: write(), then poll() and read()
// until the reply is in, on the same line. Both run in every iteration, so
// that the ratios compare them under the same load.
//
// Silent line: a 500 ms wait with nothing arriving, through QacsWaitRead and
// through the polling loop it replaces (QacsRead and a 200 us sleep). The
// wake-ups are the calling thread's context switches (getrusage).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "qacs.h"
#include "round_trip.hpp"

// Heap allocations of the whole process, counted by wrapping the C library's
// allocator (glibc, not under the sanitizers, which bring their own): the
// library round trip reports them per iteration and should report 0.
#if defined(__has_feature)
#  if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#    define QACS_BENCH_SANITIZED 1
#  endif
#endif
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(QACS_BENCH_SANITIZED)
#  define QACS_BENCH_COUNTS_ALLOCATIONS 1
namespace {
std::uint64_t g_allocations = 0;
}
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* malloc(std::size_t size) {
    ++g_allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    ++g_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    ++g_allocations;
    return __libc_realloc(block, size);
}
}
#endif

namespace {

// ModeGet (0x06) and its reply (0x86, mode 1), as frames on the wire.
constexpr std::uint8_t kRequest[] = {0x02, 0x00, 0x01, 0x06, 0x07};
constexpr std::uint8_t kReply[] = {0x02, 0x00, 0x02, 0x86, 0x01, 0x89};

using bench::Pair;

// The slave side opened through the library; -1 (and the benchmark skipped) on failure.
std::int32_t OpenLibrary(const Pair& pair, benchmark::State& state) {
    QacsInitPort();
    std::int32_t index = -1;
    if (QacsOpen(pair.name.c_str(), 115200, &index) != QACS_None) {
        state.SkipWithError("open failed");
        return -1;
    }
    return index;
}

// The slave side opened by hand the way the library opens it: raw 8N1, reads that return at once.
int OpenRaw(const Pair& pair) {
    const int fd = open(("/dev/" + pair.name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) std::abort();
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    cfsetspeed(&line, B115200);
    tcsetattr(fd, TCSANOW, &line);
    return fd;
}

// The board: take one request from the master side, send the reply.
void Serve(int master) {
    std::uint8_t buffer[sizeof kRequest];
    std::size_t got = 0;
    while (got < sizeof kRequest) {
        pollfd p{master, POLLIN, 0};
        poll(&p, 1, 1000);
        const ssize_t n = read(master, buffer + got, sizeof buffer - got);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    if (write(master, kReply, sizeof kReply) != static_cast<ssize_t>(sizeof kReply)) std::abort();
}

void BM_RoundTripLibrary(benchmark::State& state) {
    Pair pair;
    const std::int32_t index = OpenLibrary(pair, state);
    if (index < 0) return;
    QACS_PARA_FORMAT request;
    QACS_PARA_FORMAT reply;
    QacsInitFormat(&request);
    QacsInitFormat(&reply);
    request.DataFormat.Command = 0x06;
    std::uint64_t polls = 0;
#if defined(QACS_BENCH_COUNTS_ALLOCATIONS)
    const std::uint64_t allocationsBefore = g_allocations;
#endif
    for (auto _ : state) {
        if (QacsWrite(index, &request) != QACS_None) std::abort();
        Serve(pair.master);
        do {
            if (QacsRead(index, &reply) != QACS_None) std::abort();
            ++polls;
        } while (reply.CommFormat.State != QFMT_STATE_COMPLETE);
        benchmark::DoNotOptimize(reply.DataFormat.Mode);
    }
#if defined(QACS_BENCH_COUNTS_ALLOCATIONS)
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(g_allocations - allocationsBefore), benchmark::Counter::kAvgIterations);
#endif
    state.counters["polls"] = benchmark::Counter(static_cast<double>(polls), benchmark::Counter::kAvgIterations);
    QacsClose(index);
}
BENCHMARK(BM_RoundTripLibrary);

void BM_RoundTripRaw(benchmark::State& state) {
    Pair pair;
    const int fd = OpenRaw(pair);
    std::uint64_t polls = 0;
    for (auto _ : state) {
        if (write(fd, kRequest, sizeof kRequest) != static_cast<ssize_t>(sizeof kRequest)) std::abort();
        Serve(pair.master);
        std::uint8_t buffer[256];
        std::size_t got = 0;
        while (got < sizeof kReply) {
            const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
            if (n > 0) got += static_cast<std::size_t>(n);
            ++polls;
        }
        benchmark::DoNotOptimize(buffer[4]);
    }
    state.counters["polls"] = benchmark::Counter(static_cast<double>(polls), benchmark::Counter::kAvgIterations);
    close(fd);
}
BENCHMARK(BM_RoundTripRaw);

// Each iteration makes one round trip through QacsWrite + QacsWaitRead and one
// through raw write + poll + read, on the same line with the same board, in
// alternating order; the counters give the cost of each and their ratios.
void BM_WaitRoundTrip(benchmark::State& state) {
    Pair pair;
    const std::int32_t index = OpenLibrary(pair, state);
    if (index < 0) return;
    pair.RawSlave();
    bench::Responder board(pair.master, 0x01);
    QACS_PARA_FORMAT request;
    QACS_PARA_FORMAT reply;
    QacsInitFormat(&request);
    QacsInitFormat(&reply);
    request.DataFormat.Command = 0x06;
    auto library = [&] {
        if (QacsWrite(index, &request) != QACS_None) std::abort();
        if (QacsWaitRead(index, &reply, 1000) != QACS_None) std::abort();
        if (reply.CommFormat.State != QFMT_STATE_COMPLETE) std::abort();
    };
    auto raw = [&] { bench::RawRoundTrip(pair.slave, kRequest, sizeof kRequest, sizeof kReply); };
    bench::Alternate(state, "lib", library, raw);
    QacsClose(index);
}
BENCHMARK(BM_WaitRoundTrip)->UseRealTime();

// Runs one 500 ms wait per iteration and reports its wake-ups.
template <typename Wait>
void SilentWait(benchmark::State& state, Wait wait) {
    Pair pair;
    const std::int32_t index = OpenLibrary(pair, state);
    if (index < 0) return;
    QACS_PARA_FORMAT reply;
    QacsInitFormat(&reply);
    long switches = 0;
    for (auto _ : state) {
        const long before = bench::ThreadSwitches();
        wait(index, reply);
        switches += bench::ThreadSwitches() - before;
        if (reply.CommFormat.State == QFMT_STATE_COMPLETE) std::abort();
    }
    state.counters["wakeups"] = benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kAvgIterations);
    QacsClose(index);
}

void BM_SilentWaitLibrary(benchmark::State& state) {
    SilentWait(state, [](std::int32_t index, QACS_PARA_FORMAT& reply) {
        if (QacsWaitRead(index, &reply, 500) != QACS_None) std::abort();
    });
}
BENCHMARK(BM_SilentWaitLibrary)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The polling loop that applications wrote before the wait.
void BM_SilentWaitPolling(benchmark::State& state) {
    SilentWait(state, [](std::int32_t index, QACS_PARA_FORMAT& reply) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < deadline) {
            if (QacsRead(index, &reply) != QACS_None) std::abort();
            if (reply.CommFormat.State == QFMT_STATE_COMPLETE) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
}
BENCHMARK(BM_SilentWaitPolling)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// One poll with nothing on the line: the cost an idle polling loop pays per call.
void BM_EmptyPollLibrary(benchmark::State& state) {
    Pair pair;
    const std::int32_t index = OpenLibrary(pair, state);
    if (index < 0) return;
    QACS_PARA_FORMAT reply;
    QacsInitFormat(&reply);
    for (auto _ : state) {
        if (QacsRead(index, &reply) != QACS_None) std::abort();
    }
    QacsClose(index);
}
BENCHMARK(BM_EmptyPollLibrary);

void BM_EmptyPollRaw(benchmark::State& state) {
    Pair pair;
    const int fd = OpenRaw(pair);
    std::uint8_t buffer[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
    }
    close(fd);
}
BENCHMARK(BM_EmptyPollRaw);

}  // namespace
