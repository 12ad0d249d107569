// What the round-trip benchmarks share: the wall and CPU time of one call,
// two ways of making a round trip run alternately with their costs and
// ratios as counters, the raw round trip on a descriptor, and the wake-ups
// of the calling thread.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace bench {

// A pseudo-terminal pair; the library opens the slave by its name (pts/N).
struct Pair {
    int master = -1;
    int slave = -1;
    std::string name;
    Pair() {
        char path[64] = {};
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) std::abort();
        name = std::string(path).substr(5);  // drop "/dev/"
    }
    ~Pair() {
        close(master);
        close(slave);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    // The slave's own descriptor for raw round trips: raw, reads that return at once.
    void RawSlave() const {
        termios line{};
        tcgetattr(slave, &line);
        cfmakeraw(&line);
        tcsetattr(slave, TCSANOW, &line);
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    }
};

// Wall and CPU (calling thread) time of one call, in nanoseconds.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

template <typename Call>
Cost Measure(Call call) {
    timespec wall0{}, cpu0{}, wall1{}, cpu1{};
    clock_gettime(CLOCK_MONOTONIC, &wall0);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    call();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    clock_gettime(CLOCK_MONOTONIC, &wall1);
    auto ns = [](const timespec& a, const timespec& b) {
        return static_cast<double>(b.tv_sec - a.tv_sec) * 1e9 + static_cast<double>(b.tv_nsec - a.tv_nsec);
    };
    return Cost{ns(wall0, wall1), ns(cpu0, cpu1)};
}

// Each iteration makes one round trip each way, in alternating order, so that
// both run under the same load; the counters give `name`'s and the raw
// baseline's wall and CPU time per round trip and their ratios.
template <typename Library, typename Raw>
void Alternate(benchmark::State& state, const std::string& name, Library library, Raw raw) {
    Cost lib, base;
    bool libraryFirst = true;
    for (auto _ : state) {
        Cost a, b;
        if (libraryFirst) {
            a = Measure(library);
            b = Measure(raw);
        } else {
            b = Measure(raw);
            a = Measure(library);
        }
        libraryFirst = !libraryFirst;
        lib.wall += a.wall;
        lib.cpu += a.cpu;
        base.wall += b.wall;
        base.cpu += b.cpu;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters[name + "_wall_us"] = lib.wall / n / 1000;
    state.counters["raw_wall_us"] = base.wall / n / 1000;
    state.counters["wall_ratio"] = lib.wall / base.wall;
    state.counters[name + "_cpu_us"] = lib.cpu / n / 1000;
    state.counters["raw_cpu_us"] = base.cpu / n / 1000;
    state.counters["cpu_ratio"] = lib.cpu / base.cpu;
}

// The raw round trip: write the request, then poll and read until `replySize`
// bytes are in.
inline void RawRoundTrip(int fd, const std::uint8_t* request, std::size_t size, std::size_t replySize) {
    if (write(fd, request, size) != static_cast<ssize_t>(size)) std::abort();
    std::uint8_t buffer[256];
    std::size_t got = 0;
    while (got < replySize) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1) std::abort();
        const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(buffer[0]);
}

// The board in a thread of its own: answers every ModeGet request frame
// (02 id 01 06 sum) on the master side with the reply of that ID and `mode`
// (02 id 02 86 mode sum), until destroyed.
class Responder {
public:
    Responder(int master, std::uint8_t mode) : master_(master), mode_(mode) {
        if (pipe(stop_) != 0) std::abort();
        thread_ = std::thread([this] { Run(); });
    }
    ~Responder() {
        const char byte = 0;
        if (write(stop_[1], &byte, 1) != 1) std::abort();
        thread_.join();
        close(stop_[0]);
        close(stop_[1]);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

private:
    static constexpr std::size_t kRequestSize = 5;

    void Run() {
        std::uint8_t buffer[64];
        std::size_t got = 0;
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            const ssize_t n = read(master_, buffer + got, sizeof buffer - got);
            if (n <= 0) continue;
            got += static_cast<std::size_t>(n);
            while (got >= kRequestSize) {
                const std::uint8_t id = buffer[1];
                const std::uint8_t reply[] = {0x02, id,    0x02,
                                              0x86, mode_, static_cast<std::uint8_t>(id + 0x02 + 0x86 + mode_)};
                if (write(master_, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) std::abort();
                std::memmove(buffer, buffer + kRequestSize, got - kRequestSize);
                got -= kRequestSize;
            }
        }
    }
    int master_;
    std::uint8_t mode_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// Context switches of the calling thread so far: each is a wake-up.
inline long ThreadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

}  // namespace bench
