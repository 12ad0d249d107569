// monitor: the control values live, from the board's periodic replies.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>

#include "Commands.hpp"
#include "Errors.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"
#include "Interrupt.hpp"

#ifdef _WIN32
#  ifndef NOMINMAX
#    define NOMINMAX  // std::min and std::max, not the header's macros
#  endif
#  include <io.h>
#  include <windows.h>
#  define MODELQ_STDOUT_IS_TERMINAL() (_isatty(_fileno(stdout)) != 0)
#else
#  include <sys/ioctl.h>
#  include <unistd.h>
#  define MODELQ_STDOUT_IS_TERMINAL() (isatty(STDOUT_FILENO) != 0)
#endif

namespace modelq::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Columns of the terminal on standard output, read at each redraw so that
// the lines follow a resized window; 80 when it does not say.
std::size_t TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 80;
}

// The items of a sample in as few rows as fit `columns` (the last column
// left free, where a terminal would wrap by itself); an item wider than a
// row has a row of its own.
std::vector<std::string> Rows(const std::vector<std::string>& items, std::size_t columns) {
    std::vector<std::string> rows;
    std::size_t width = 0;
    for (const std::string& item : items) {
        const std::size_t w = DisplayWidth(item);
        if (!rows.empty() && width + 2 + w < columns) {
            rows.back().append("  ").append(item);
            width += 2 + w;
        } else {
            rows.push_back(item);
            width = w;
        }
    }
    return rows;
}

// The lines that rows take on a terminal of `columns`: one each, more for a
// row wider than the terminal, which it wraps.
std::size_t TerminalLines(const std::vector<std::string>& rows, std::size_t columns) {
    std::size_t lines = 0;
    for (const std::string& row : rows)
        lines += DisplayWidth(row) <= columns ? 1 : (DisplayWidth(row) - 1) / columns + 1;
    return lines;
}

// The rows drawn over the `drawn` lines drawn before: back to the first of
// them, each row cleared behind it, and what is left of a longer block below.
std::string Redraw(const std::vector<std::string>& rows, std::size_t drawn) {
    std::string out = drawn > 1 ? "\x1b[" + std::to_string(drawn - 1) + "A\r" : std::string("\r");
    for (std::size_t i = 0; i < rows.size(); ++i) out += rows[i] + (i + 1 < rows.size() ? "\x1b[K\n" : "\x1b[J");
    return out;
}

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
            Note("bridge " + Escaped(board.Bridge()) + " is back on " + Escaped(board.Port()) + ": monitoring again");
            return true;
        } catch (const TimeoutError&) {
            // Still away: go on waiting.
        } catch (const PortError& e) {
            if (!Unplugged(e)) throw;
        } catch (const Cancelled&) {
            return false;
        }
        if (InterruptGuard::Interrupted()) return false;
    }
}

// The samples as CSV: the time, then for each value chosen its raw value
// and, where it has one, its value in units (a code: its constant name).
class CsvFile {
public:
    CsvFile(const std::string& file, const std::vector<const Parameter*>& values, const Scale& scale)
        : file_(file), values_(values), scale_(scale), out_(file, std::ios::binary | std::ios::trunc) {
        if (!out_) throw ToolError(kExitFailure, "cannot write the CSV file " + Escaped(file));
        std::string header = "t_s";
        for (const Parameter* p : values_) {
            header.append(",").append(p->name);
            if (p->unit == Unit::Code)
                header.append(",").append(p->name).append("_name");
            else if (const std::optional<Quantity> q = InUnits(*p, 0, scale_); q && !q->unit.empty())
                header.append(",").append(p->name).append(" (").append(q->unit).append(")");
        }
        out_ << header << "\n";
    }
    void Add(double t, const std::array<std::int64_t, kControlValueCount>& latest) {
        std::string row = Fixed(t, 3);
        for (const Parameter* p : values_) {
            const std::int64_t raw = latest[p->index];
            row.append(",").append(std::to_string(raw));
            if (p->unit == Unit::Code)
                row.append(",").append(NameOf(p->codes, static_cast<std::uint8_t>(raw)));
            else if (const std::optional<Quantity> q = InUnits(*p, raw, scale_); q && !q->unit.empty())
                row.append(",").append(Fixed(q->value, p->decimals + 1));
        }
        out_ << row << "\n";
    }
    void Close() {
        out_.close();
        if (!out_) throw ToolError(kExitFailure, "cannot write the CSV file " + Escaped(file_));
    }

private:
    std::string file_;
    std::vector<const Parameter*> values_;
    Scale scale_;
    std::ofstream out_;
};

}  // namespace

int RunMonitor(Board& board, const CommandLine& line) {
    const bool json = line.global.json;
    std::vector<const Parameter*> values;
    for (const Parameter& p : ControlParameters())
        if (line.values.Has(static_cast<ControlParameterIndex>(p.index))) values.push_back(&p);
    const Scale scale = ControlScale(board, line.pulses);
    std::optional<CsvFile> csv;
    if (!line.csv.empty()) csv.emplace(line.csv, values, scale);

    const bool terminal = MODELQ_STDOUT_IS_TERMINAL() && !json;
    std::array<std::int64_t, kControlValueCount>
        latest{};  // the last raw value of each, by index, as samples bring them
    std::uint64_t samples = 0, reconnects = 0;
    const Counters before = board.Stats();
    const auto t0 = Clock::now();
    auto lastDraw = t0 - std::chrono::seconds(1);
    std::size_t drawn = 0;      // terminal lines of the block drawn last
    bool outputClosed = false;  // nobody reads standard output any more
    auto items = [&](double t) {
        std::vector<std::string> out{"t=" + Fixed(t, 3) + " s"};
        for (const Parameter* p : values)
            out.push_back(std::string(p->name) + "=" + ControlText(*p, latest[p->index], scale));
        return out;
    };
    auto show = [&](const Sample& sample) {
        for (const Parameter* p : values)
            if (sample.Has(static_cast<ControlParameterIndex>(p->index))) latest[p->index] = ValueOf(*p, sample.values);
        ++samples;
        const double t = std::chrono::duration<double>(sample.time - t0).count();
        if (csv) csv->Add(t, latest);
        if (json) {
            Json j{{"t", t}};
            for (const Parameter* p : values) j[std::string(p->name)] = ValueJson(*p, latest[p->index], scale);
            PrintJson(j);
            if (std::fflush(stdout) != 0) outputClosed = true;
        } else if (!terminal) {
            // One plain line per sample, live through pipes too; the reader may go.
            std::string text;
            for (const std::string& item : items(t)) text += (text.empty() ? "" : "  ") + item;
            Print(text);
            if (std::fflush(stdout) != 0) outputClosed = true;
        } else if (sample.time - lastDraw >= std::chrono::milliseconds(100)) {
            // One block redrawn in place, in as many rows as the width takes.
            lastDraw = sample.time;
            const std::size_t columns = TerminalColumns();
            const std::vector<std::string> rows = Rows(items(t), columns);
            std::fputs(Redraw(rows, drawn).c_str(), stdout);
            drawn = TerminalLines(rows, columns);
            if (std::fflush(stdout) != 0) outputClosed = true;
        }
    };

    InterruptGuard guard(board);
    const LineLoad load =
        line.period ? board.StartPeriodic(line.values, *line.period) : board.StartPeriodic(line.values);
    if (!json)
        Note("monitoring every " + std::to_string(load.periodMs) + " ms" + (line.period ? " (ReplyPeriod set)" : "") +
             (line.seconds > 0 ? " for " + Seconds(line.seconds) : std::string(", stop with Ctrl-C")));
    if (!load.warning.empty()) Note(load.warning);
    const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(line.seconds));
    bool connected = true;
    try {
        while (!InterruptGuard::Interrupted() && !outputClosed) {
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
                if (terminal && drawn > 0) std::fputc('\n', stdout);
                drawn = 0;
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
    if (terminal && drawn > 0) std::fputc('\n', stdout);
    if (csv) csv->Close();
    const Counters after = board.Stats();
    const std::uint64_t frames = after.periodicFrames - before.periodicFrames;
    const std::uint64_t bad = after.badFrames - before.badFrames;
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    if (json) {
        Json summary{{"frames", frames}, {"samples", samples}, {"bad_frames", bad}, {"seconds", elapsed}};
        if (line.reconnect) summary["reconnects"] = reconnects;
        PrintJson(Json{{"summary", summary}});
    } else {
        Note("monitor stopped: " + Count(frames, "frame") + ", " + Count(samples, "sample") + " in " +
             Fixed(elapsed, 2) + " s" + (bad ? ", " + Count(bad, "broken frame") : "") +
             (reconnects ? ", " + Count(reconnects, "reconnect") : ""));
        // A sample comes once a period: one shorter than the period shows none.
        if (samples == 0 && elapsed * 1000 < 2.0 * load.periodMs)
            Note("no sample came: the board sends one every " + std::to_string(load.periodMs) +
                 " ms (ReplyPeriod); monitor for longer, or set a shorter period with --period MS (e.g. --period 100)");
    }
    return kExitSuccess;
}

}  // namespace modelq::tool
