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

#include "round_trip.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

using bench::Pair;

void BM_BoardRoundTrip(benchmark::State& state) {
    Pair pair;
    pair.RawSlave();
    bench::Responder responder(pair.master, 0x03);
    modelq::Board board({.port = pair.name, .timeout = std::chrono::seconds(1)});
    // The raw round trip writes on the same line, beside the board's port.
    const int raw = pair.slave;
    auto request = [&] {
        if (board.ReadMode() != modelq::Mode::Control) std::abort();
    };
    constexpr std::uint8_t kRequest[] = {0x02, 0x01, 0x01, 0x06, 0x08};
    auto loop = [&] { bench::RawRoundTrip(raw, kRequest, sizeof kRequest, 6); };
    bench::Alternate(state, "board", request, loop);
}
BENCHMARK(BM_BoardRoundTrip)->UseRealTime();

void BM_SilentWaitBoard(benchmark::State& state) {
    Pair pair;
    modelq::Board board({.port = pair.name});
    long switches = 0;
    for (auto _ : state) {
        const long before = bench::ThreadSwitches();
        if (board.WaitSample(std::chrono::milliseconds(500))) std::abort();
        switches += bench::ThreadSwitches() - before;
    }
    state.counters["wakeups"] = benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SilentWaitBoard)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The tool's wait before the board library: look at the line, sleep 200 us, again.
void BM_SilentWaitSleepLoop(benchmark::State& state) {
    Pair pair;
    pair.RawSlave();
    long switches = 0;
    for (auto _ : state) {
        const long before = bench::ThreadSwitches();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        for (std::uint8_t byte; std::chrono::steady_clock::now() < until;) {
            if (read(pair.slave, &byte, 1) == 1) std::abort();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        switches += bench::ThreadSwitches() - before;
    }
    state.counters["wakeups"] = benchmark::Counter(static_cast<double>(switches), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SilentWaitSleepLoop)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
