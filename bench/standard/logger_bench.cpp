// Cost of logging into a full, rotating store and of reading it back, at a
// small and a large store size, next to spdlog's ring-buffer sink.
#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <Orvane/Libraries/Standard.hpp>

#if defined(STANDARD_BENCH_SPDLOG)
#  include <spdlog/logger.h>
#  include <spdlog/sinks/ringbuffer_sink.h>
#endif

using namespace Orvane::Libraries::Standard;

namespace {

const char* const kTypes[] = {"Info", "Warn", "Error"};
const std::string kText = "motor speed 1500 rpm";

// A logger with three types whose store holds exactly `stored` messages.
std::unique_ptr<Logger> FullLogger(std::int64_t stored) {
    auto log = std::make_unique<Logger>();
    for (const char* t : kTypes) log->Types()->Add(t);
    log->Capacity(static_cast<std::int32_t>(stored / 3));
    for (std::int64_t i = 0; i < stored; ++i) log->Logging(kTypes[i % 3], kText);
    return log;
}

void BM_LoggingFullRotating(benchmark::State& state) {
    auto log = FullLogger(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        log->Logging(kTypes[i % 3], kText);
        ++i;
    }
    if (log->Messages()->Count() != state.range(0)) state.SkipWithError("store size changed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggingFullRotating)->Arg(300)->Arg(300000);

// GetText with Capacity 100: every stored message's type is looked up, only
// the 100 shown lines are formatted.
void BM_GetText(benchmark::State& state) {
    auto log = FullLogger(state.range(0));
    log->Capacity(100);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = log->GetText();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetText)->Arg(300)->Arg(300000)->Unit(benchmark::kMicrosecond);

void BM_Count(benchmark::State& state) {
    auto log = FullLogger(state.range(0));
    log->Capacity(100);
    for (auto _ : state) benchmark::DoNotOptimize(log->Count());
}
BENCHMARK(BM_Count)->Arg(300)->Arg(300000);

#if defined(STANDARD_BENCH_SPDLOG)
template <typename Sink>
void BM_SpdlogRingbuffer(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    auto sink = std::make_shared<Sink>(size);
    spdlog::logger logger("bench", sink);
    logger.set_pattern("%H:%M:%S.%e # <%l> %v");
    for (std::size_t i = 0; i < size; ++i) logger.info(kText);
    for (auto _ : state) logger.info(kText);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_SpdlogRingbuffer, spdlog::sinks::ringbuffer_sink_st)->Arg(300)->Arg(300000);
BENCHMARK_TEMPLATE(BM_SpdlogRingbuffer, spdlog::sinks::ringbuffer_sink_mt)->Arg(300)->Arg(300000);

// Reading the newest 100 lines back as text from the sink, for comparison with GetText.
void BM_SpdlogLastFormatted(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_st>(size);
    spdlog::logger logger("bench", sink);
    logger.set_pattern("%H:%M:%S.%e # <%l> %v");
    for (std::size_t i = 0; i < size; ++i) logger.info(kText);
    for (auto _ : state) {
        std::string text;
        for (const std::string& line : sink->last_formatted(100)) text += line;
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SpdlogLastFormatted)->Arg(300)->Arg(300000)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
