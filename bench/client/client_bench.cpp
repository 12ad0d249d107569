// A board's request round trip and a silent wait, over a pseudo-terminal.
//
// Round trip: a board thread answers every ModeGet with its frame ID. Each
// iteration makes one Board::Request (ReadMode) and one raw round trip of the
// same frames on the same line (write, then poll and read until the reply is
// in), in alternating order; the counters give the cost of each and their
// ratios. CPU time is the calling thread's: the board library does all its
// reading in the thread that waits.
//
// Silent wait: WaitSample for 500 ms on a line where nothing arrives, against
// the polling loop that the tool had before (a receive step, then a 200 us
// sleep). The wake-ups are the calling thread's context switches.
#include <benchmark/benchmark.h>

#include <modelq/Board.hpp>

#include <chrono>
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
#include <unistd.h>

namespace {

struct Pair {
    int master = -1;
    int slave = -1;
    std::string name;
    Pair() {
        char path[64] = {};
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) std::abort();
        name = std::string(path).substr(5);  // drop "/dev/"
        termios line{};
        tcgetattr(slave, &line);
        cfmakeraw(&line);
        tcsetattr(slave, TCSANOW, &line);
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    }
    ~Pair() {
        close(master);
        close(slave);
    }
};

// Answers each ModeGet request (02 id 01 06 sum) with mode 3 under its ID.
class Responder {
public:
    explicit Responder(int master) : master_(master) {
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

private:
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
            while (got >= 5) {
                const std::uint8_t id = buffer[1];
                const std::uint8_t reply[] = {0x02, id, 0x02, 0x86, 0x03, static_cast<std::uint8_t>(id + 0x8B)};
                if (write(master_, reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) std::abort();
                std::memmove(buffer, buffer + 5, got - 5);
                got -= 5;
            }
        }
    }
    int master_;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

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

void BM_BoardRoundTrip(benchmark::State& state) {
    Pair pair;
    Responder responder(pair.master);
    modelq::Board board({.port = pair.name, .timeout = std::chrono::seconds(1)});
    // The raw round trip writes on the same line, beside the board's port.
    const int raw = pair.slave;
    auto request = [&] {
        if (board.ReadMode() != 3) std::abort();
    };
    auto loop = [&] {
        const std::uint8_t frame[] = {0x02, 0x01, 0x01, 0x06, 0x08};
        if (write(raw, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) std::abort();
        std::uint8_t buffer[64];
        std::size_t got = 0;
        while (got < 6) {
            pollfd p{raw, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1) std::abort();
            const ssize_t n = read(raw, buffer + got, sizeof buffer - got);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(buffer[4]);
    };
    Cost lib, base;
    bool libraryFirst = true;
    for (auto _ : state) {
        Cost a, b;
        if (libraryFirst) {
            a = Measure(request);
            b = Measure(loop);
        } else {
            b = Measure(loop);
            a = Measure(request);
        }
        libraryFirst = !libraryFirst;
        lib.wall += a.wall;
        lib.cpu += a.cpu;
        base.wall += b.wall;
        base.cpu += b.cpu;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["board_wall_us"] = lib.wall / n / 1000;
    state.counters["raw_wall_us"] = base.wall / n / 1000;
    state.counters["wall_ratio"] = lib.wall / base.wall;
    state.counters["board_cpu_us"] = lib.cpu / n / 1000;
    state.counters["raw_cpu_us"] = base.cpu / n / 1000;
    state.counters["cpu_ratio"] = lib.cpu / base.cpu;
}
BENCHMARK(BM_BoardRoundTrip)->UseRealTime();

long ThreadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void BM_SilentWaitBoard(benchmark::State& state) {
    Pair pair;
    modelq::Board board({.port = pair.name});
    long switches = 0;
    for (auto _ : state) {
        const long before = ThreadSwitches();
        if (board.WaitSample(std::chrono::milliseconds(500))) std::abort();
        switches += ThreadSwitches() - before;
    }
    state.counters["wakeups"] = benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SilentWaitBoard)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The tool's wait before the board library: look at the line, sleep 200 us, again.
void BM_SilentWaitSleepLoop(benchmark::State& state) {
    Pair pair;
    long switches = 0;
    for (auto _ : state) {
        const long before = ThreadSwitches();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (std::uint8_t byte; std::chrono::steady_clock::now() < until;) {
            if (read(pair.slave, &byte, 1) == 1) std::abort();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        switches += ThreadSwitches() - before;
    }
    state.counters["wakeups"] = benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SilentWaitSleepLoop)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
