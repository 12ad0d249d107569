// monitor: the control values live, from the board's periodic replies.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include "Commands.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"

#ifdef _WIN32
#  include <io.h>
#  define MODELQ_STDOUT_IS_TERMINAL() (_isatty(_fileno(stdout)) != 0)
#else
#  include <unistd.h>
#  define MODELQ_STDOUT_IS_TERMINAL() (isatty(STDOUT_FILENO) != 0)
#endif

namespace modelq::tool {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_interrupted = 0;
// The board whose waits an interrupt ends.
std::atomic<Board*> g_board{nullptr};
void OnInterrupt(int) {
    g_interrupted = 1;
    if (Board* board = g_board.load()) board->Interrupt();
}

// While alive, Ctrl-C, termination and a closed terminal only set
// g_interrupted and end the board's waits, so that the monitor can stop the
// periodic replies.
class InterruptGuard {
public:
    explicit InterruptGuard(Board& board) {
        g_interrupted = 0;
        g_board = &board;
        for (std::size_t i = 0; i < kCount; ++i) previous_[i] = std::signal(kSignals[i], OnInterrupt);
#ifndef _WIN32
        // A reader that goes away shows as a write error, not as the end of the process.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }
    ~InterruptGuard() {
        for (std::size_t i = 0; i < kCount; ++i) std::signal(kSignals[i], previous_[i]);
        g_board = nullptr;
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
#ifdef _WIN32
    static constexpr int kSignals[] = {SIGINT, SIGTERM};
#else
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif
    static constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
    void (*previous_[kCount])(int) = {};
};

// A failure that an unplugged bridge gives, after which it may come back.
bool Unplugged(const PortError& e) {
    return e.Why() == PortError::Reason::HungUp || e.Why() == PortError::Reason::Missing;
}

// Waits, saying so, until the bridge is back and sends its replies again;
// false when interrupted first or once `end` (the end of --for) has passed.
bool AwaitBridge(Board& board, ControlValues mask, const PortError& lost, std::optional<Clock::time_point> end) {
    Note("lost the board (" + std::string(lost.what()) + "); waiting for bridge " + Escaped(board.Bridge()) +
         " to come back, Ctrl-C to stop");
    for (;;) {
        auto wait = std::chrono::milliseconds(std::chrono::hours(1));
        if (end) {
            const auto now = Clock::now();
            if (now >= *end) return false;
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*end - now));
        }
        try {
            board.Reconnect(wait);
            board.StartPeriodic(mask);
            Note("bridge " + Escaped(board.Bridge()) + " is back on " + board.Port() + ": monitoring again");
            return true;
        } catch (const TimeoutError&) {
            // Still away: go on waiting.
        } catch (const PortError& e) {
            if (!Unplugged(e)) throw;
        } catch (const Cancelled&) {
            return false;
        }
        if (g_interrupted) return false;
    }
}

}  // namespace

int RunMonitor(Board& board, const CommandLine& line) {
    const bool json = line.global.json;
    std::vector<const Parameter*> values;
    for (const Parameter& p : ControlParameters())
        if (line.values.Has(static_cast<ControlParameterIndex>(p.index))) values.push_back(&p);
    const Scale scale = ControlScale(board, line.pulses);

    const bool terminal = MODELQ_STDOUT_IS_TERMINAL() && !json;
    std::array<std::int64_t, kControlValueCount>
        latest{};  // the last raw value of each, by index, as samples bring them
    std::uint64_t samples = 0, reconnects = 0;
    const Counters before = board.Stats();
    const auto t0 = Clock::now();
    auto lastDraw = t0 - std::chrono::seconds(1);
    bool outputClosed = false;  // nobody reads standard output any more
    auto text = [&](double t) {
        if (json) {
            Json j{{"t", t}};
            for (const Parameter* p : values) j[std::string(p->name)] = ValueJson(*p, latest[p->index], scale);
            return Dump(j);
        }
        std::string out = "t=" + Fixed(t, 3) + " s";
        for (const Parameter* p : values)
            out += "  " + std::string(p->name) + "=" + ControlText(*p, latest[p->index], scale);
        return out;
    };
    auto show = [&](const Sample& sample) {
        for (const Parameter* p : values)
            if (sample.Has(static_cast<ControlParameterIndex>(p->index))) latest[p->index] = ValueOf(*p, sample.values);
        ++samples;
        const double t = std::chrono::duration<double>(sample.time - t0).count();
        if (!terminal) {
            Print(text(t));
            if (std::fflush(stdout) != 0) outputClosed = true;  // live through pipes too; the reader may go
        } else if (sample.time - lastDraw >= std::chrono::milliseconds(100)) {
            lastDraw = sample.time;
            std::fprintf(stdout, "\r%s\x1b[K", text(t).c_str());
            if (std::fflush(stdout) != 0) outputClosed = true;
        }
    };

    InterruptGuard guard(board);
    const LineLoad load = board.StartPeriodic(line.values);
    if (!json)
        Note("monitoring every " + std::to_string(load.periodMs) + " ms" +
             (line.seconds > 0 ? " for " + Fixed(line.seconds, 1) + " s" : std::string(", stop with Ctrl-C")));
    if (!load.warning.empty()) Note(load.warning);
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(line.seconds));
    bool connected = true;
    try {
        while (!g_interrupted && !outputClosed) {
            auto wait = std::chrono::milliseconds(std::chrono::hours(1));
            if (line.seconds > 0) {
                const auto now = Clock::now();
                if (now >= end) break;
                wait = std::chrono::ceil<std::chrono::milliseconds>(end - now);
            }
            try {
                if (const std::optional<Sample> sample = board.WaitSample(wait)) show(*sample);
            } catch (const PortError& e) {
                if (!line.reconnect || !Unplugged(e)) throw;
                if (terminal) std::fputc('\n', stdout);
                connected = AwaitBridge(board, line.values, e,
                                        line.seconds > 0 ? std::optional<Clock::time_point>(end) : std::nullopt);
                if (!connected) break;
                ++reconnects;
            }
        }
    } catch (const Cancelled&) {
        // Interrupted: stop the replies below.
    }
    // Stop the replies; samples still on the way arrive before each stop's reply and are shown.
    board.ClearInterrupt();
    if (connected && board.Connected()) {
        board.StopPeriodic();
        std::vector<Sample> rest;
        board.WaitSamples(rest, SIZE_MAX, std::chrono::milliseconds(0));
        for (const Sample& sample : rest)
            if (!outputClosed) show(sample);
    }
    if (terminal) std::fputc('\n', stdout);
    const Counters after = board.Stats();
    const std::uint64_t frames = after.periodicFrames - before.periodicFrames;
    const std::uint64_t bad = after.badFrames - before.badFrames;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    if (json) {
        Json summary{{"frames", frames}, {"samples", samples}, {"bad_frames", bad}, {"seconds", elapsed}};
        if (line.reconnect) summary["reconnects"] = reconnects;
        PrintJson(Json{{"summary", summary}});
    } else {
        Note("monitor stopped: " + std::to_string(frames) + " frames, " + std::to_string(samples) + " samples in " +
             Fixed(elapsed, 2) + " s" + (bad ? ", " + std::to_string(bad) + " broken frames" : "") +
             (reconnects ? ", " + std::to_string(reconnects) + " reconnects" : ""));
    }
    return kExitSuccess;
}

}  // namespace modelq::tool
