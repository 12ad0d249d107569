// modelq: talk to a ModelQ board from a terminal.
#include "Json.hpp"
#include "Names.hpp"

#include <Orvane/Kinetrix/ModelQ/AccessException.hpp>
#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>
#include <Orvane/Kinetrix/ModelQ/DataConverter.hpp>
#include <modelq/Board.hpp>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#ifdef MODELQ_TOOL_SIM
#  include "modelq/sim/VirtualBoard.hpp"
#endif
#ifdef MODELQ_TOOL_SERVE
#  include "modelq/serve/Run.hpp"
#  include "modelq/serve/Server.hpp"
#endif

#ifdef _WIN32
#  include <io.h>
#  define MODELQ_ISATTY() (_isatty(_fileno(stdout)) != 0)
#else
#  include <unistd.h>
#  define MODELQ_ISATTY() (isatty(STDOUT_FILENO) != 0)
#endif

namespace modelq::tool {
namespace {

namespace mq = Orvane::Kinetrix::ModelQ;
using mq::CommandCodeList;
using mq::ModeCodeList;

// Failure that ends the command with the exit code given (1: board or port, 2: usage).
class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string& message) : std::runtime_error(message), exit_(exitCode) {}
    int ExitCode() const { return exit_; }

private:
    int exit_;
};

volatile std::sig_atomic_t g_interrupted = 0;
// The board whose waits an interrupt ends (the monitor's).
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

struct Options {
    std::string port;
    int baud = 115200;
    bool sim = false;
    int timeout = 500;
    bool json = false;
};

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void Note(const std::string& line) {
    std::fflush(stdout);  // keep the order of the two streams on a shared terminal
    std::fprintf(stderr, "modelq: %s\n", line.c_str());
}

std::string Hex(std::uint32_t v, int digits = 2) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
    return buf;
}

// Columns that a UTF-8 text takes on a terminal: East Asian wide characters take two.
std::size_t DisplayWidth(const std::string& s) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            n = 2;
        }
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

std::string Pad(const std::string& s, std::size_t width) {
    const std::size_t w = DisplayWidth(s);
    return w >= width ? s + " " : s + std::string(width - w, ' ');
}

std::string Fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string CodeJson(std::uint8_t code, const std::string& name, const std::string& text) {
    return JsonObject().Add("code", int{code}).Add("name", name).Add("text", text).Str();
}

// ------------------------------------------------------------ port choice

// Where the board commands talk: the given port, the only attached bridge, or
// the embedded virtual board. Never a port picked from the port list.
class Target {
public:
    std::string Resolve(const Options& o) {
        if (!o.port.empty()) return o.port;
        if (o.sim) return StartSim("--sim given");
        std::vector<BridgeInfo> bridges;
        try {
            bridges = Board::Bridges();
        } catch (const PortError& e) {
            Note("cannot list USB bridges (" + e.CodeText() + ")");
        }
        if (bridges.size() == 1) {
            const BridgeInfo& b = bridges[0];
            if (b.code != 0) Note("bridge " + b.serial + ": " + PortCodeText(b.code));
            if (!b.port.empty()) {
                Note("using " + b.port + " of the only attached bridge " + b.serial);
                return b.port;
            }
            return StartSim("the bridge " + b.serial + " has no serial port");
        }
        if (bridges.empty()) return StartSim("no USB bridge attached and no --port given");
        return StartSim(std::to_string(bridges.size()) +
                        " bridges attached; choose one with --port NAME (see `modelq ports`)");
    }

private:
    std::string StartSim(const std::string& why) {
#ifdef MODELQ_TOOL_SIM
        board_ = std::make_unique<modelq::sim::VirtualBoard>();
        try {
            board_->Start();
        } catch (const std::exception& e) {
            throw ToolError(1, std::string("cannot start the virtual board: ") + e.what());
        }
        Note("using the embedded virtual board on " + board_->PortName() + " (" + why + ")");
        return board_->PortName();
#else
        throw ToolError(2, why + "; the embedded virtual board is not available on this system: give --port NAME");
#endif
    }

#ifdef MODELQ_TOOL_SIM
    std::unique_ptr<modelq::sim::VirtualBoard> board_;
#endif
};

// ---------------------------------------------------------------- helpers

std::string Describe(std::uint8_t request) {
    return CommandName(request) + " (" + Hex(request) + ", " + CommandText(request) + ")";
}

std::string ModeName(std::uint8_t mode) { return NameOf(ModeCodes(), mode); }
std::string ModeText(std::uint8_t mode) { return TextOf(ModeCodes(), mode); }
std::string ModeLine(std::uint8_t mode) { return std::to_string(mode) + " " + ModeName(mode) + " " + ModeText(mode); }

// A mode by constant name (any case), text or number.
std::optional<std::uint8_t> FindMode(const std::string& nameOrCode) {
    if (const Code* c = Find(ModeCodes(), nameOrCode)) return c->code;
    if (auto n = ParseInteger(nameOrCode); n && *n >= 0 && *n <= 255) return static_cast<std::uint8_t>(*n);
    return std::nullopt;
}

ToolError NoSuchMode(const std::string& name) {
    return ToolError(2, "no mode '" + name + "': one of " + Names(ModeCodes(), ", "));
}

const Parameter& ConfigParameter(const std::string& name) {
    const Parameter* p = FindParameter(ConfigParameters(), name);
    if (p == nullptr) throw ToolError(2, "no parameter '" + name + "' (see `modelq config` for the names)");
    return *p;
}

void EnsureControl(Board& board) {
    const std::uint8_t mode = board.ReadMode();
    if (mode == ModeCodeList::Control) return;
    board.SetMode(ModeCodeList::Control);
    Note("switched the board from " + ModeName(mode) + " to Control mode (" + ModeText(ModeCodeList::Control) + ")");
}

std::string ConfigRowText(const Parameter& c, std::int64_t v) {
    return Pad(Hex(c.index), 6) + Pad(std::string(c.name), 18) + Pad(std::to_string(v), 10) +
           Pad(DisplayValue(c, v), 26) + std::string(c.japanese);
}

std::string ConfigRowJson(const Parameter& c, std::int64_t v) {
    return JsonObject()
        .Add("index", int{c.index})
        .Add("name", std::string(c.name))
        .Add("value", v)
        .Add("display", DisplayValue(c, v))
        .Add("text", std::string(c.japanese))
        .Str();
}

// Value for a parameter: a number, or for a code-valued one its constant name or display text.
std::int64_t ParseConfigValue(const Parameter& c, const std::string& text) {
    std::optional<std::int64_t> v = ParseInteger(text);
    if (!v && c.unit == Unit::Code)
        for (const Code& code : c.codes)
            if (EqualsNoCase(std::string(code.name), text) || code.japanese == text) v = code.code;
    if (!v) {
        std::string hint = "a number (decimal or 0x hex)";
        if (c.unit == Unit::Code) hint += " or one of " + Names(c.codes, " ");
        throw ToolError(2, "'" + text + "' is no value for " + std::string(c.name) + ": expected " + hint);
    }
    if (*v < c.min || *v > c.max)
        throw ToolError(2, std::to_string(*v) + " is out of range for " + std::string(c.name) + " (" +
                               std::to_string(c.min) + " to " + std::to_string(c.max) + ", " + std::to_string(c.width) +
                               "-byte field)");
    return *v;
}

std::int64_t ParseRange(const std::string& what, const std::string& text, std::int64_t lo, std::int64_t hi) {
    auto v = ParseInteger(text);
    if (!v) throw ToolError(2, "'" + text + "' is no number for " + what);
    if (*v < lo || *v > hi)
        throw ToolError(2, what + " " + std::to_string(*v) + " is out of range (" + std::to_string(lo) + " to " +
                               std::to_string(hi) + ")");
    return *v;
}

// Opens the board the commands talk to; a port that fails to open ends the
// command with the code and text of the port access library.
Board Open(const std::string& port, const Options& o) {
    try {
        return Board({.port = port,
                      .baudRate = static_cast<std::uint32_t>(o.baud),
                      .timeout = std::chrono::milliseconds(o.timeout)});
    } catch (const PortError& e) {
        throw ToolError(1, "cannot open " + port + ": " + e.CodeText() + " (code " + std::to_string(e.Code()) + ")");
    } catch (const ArgumentError&) {
        throw ToolError(1, "cannot open " + port + ": " + PortCodeText(mq::AccessException::SetPortParameter) +
                               " (code " + std::to_string(mq::AccessException::SetPortParameter) + ")");
    }
}

// -------------------------------------------------------------- commands

int CmdPorts(const Options& o) {
    bool failed = false;
    std::vector<std::string> ports;
    std::vector<BridgeInfo> bridges;
    try {
        ports = Board::PortNames();
    } catch (const PortError& e) {
        Note("cannot list the serial ports: " + e.CodeText() + " (code " + std::to_string(e.Code()) + ")");
        failed = true;
    }
    try {
        bridges = Board::Bridges();
        for (const BridgeInfo& b : bridges)
            if (b.code != 0) Note("bridge " + b.serial + ": " + PortCodeText(b.code));
    } catch (const PortError& e) {
        Note("cannot list the USB bridges: " + e.CodeText() + " (code " + std::to_string(e.Code()) + ")");
        failed = true;
    }
    if (o.json) {
        std::string p, b;
        for (const auto& n : ports) p += (p.empty() ? "" : ",") + JsonString(n);
        for (const BridgeInfo& bridge : bridges)
            b += (b.empty() ? "" : ",") + JsonObject().Add("serial", bridge.serial).Add("port", bridge.port).Str();
        Print(JsonObject().Raw("ports", "[" + p + "]").Raw("bridges", "[" + b + "]").Str());
    } else {
        Print("serial ports:");
        if (ports.empty()) Print("  (none)");
        for (const auto& n : ports) Print("  " + n);
        Print("USB bridges (serial number, port):");
        if (bridges.empty()) Print("  (none attached)");
        for (const BridgeInfo& b : bridges)
            Print("  " + Pad(b.serial, 16) + (b.port.empty() ? "(no serial port)" : b.port));
#ifdef MODELQ_TOOL_SIM
        const std::string fallback = "the embedded virtual board";
#else
        const std::string fallback = "nothing: give --port NAME";
#endif
        if (bridges.size() == 1 && !bridges[0].port.empty())
            Print("without --port, board commands use " + bridges[0].port + " of bridge " + bridges[0].serial);
        else if (bridges.size() > 1)
            Print("without --port, board commands use " + fallback + " (several bridges: choose one with --port)");
        else
            Print("without --port, board commands use " + fallback);
    }
    return failed && ports.empty() && bridges.empty() ? 1 : 0;
}

int CmdInfo(Board& board, const Options& o) {
    const ProductInfo p = board.ReadProductInfo();
    const std::uint8_t mode = board.ReadMode();
    const std::uint8_t error = board.ReadError();
    const std::string errorName = NameOf(ErrorCodes(), error), errorText = TextOf(ErrorCodes(), error);
    if (o.json) {
        Print(JsonObject()
                  .Add("port", board.Port())
                  .Add("type_name", p.typeName)
                  .Add("serial_number", p.serialNumber)
                  .Add("hardware_version", p.hardwareText)
                  .Add("firmware_version", p.firmwareText)
                  .Raw("mode", CodeJson(mode, ModeName(mode), ModeText(mode)))
                  .Raw("error", CodeJson(error, errorName, errorText))
                  .Str());
        return 0;
    }
    const CodeList items = Codes("ProductInfomationIndexList");
    auto text = [&](std::uint8_t i) { return TextOf(items, i); };
    Print(Pad("port", 18) + board.Port());
    Print(Pad("type name", 18) + Pad(p.typeName, 12) + text(mq::ProductInfomationIndexList::TypeName));
    Print(Pad("serial number", 18) + Pad(p.serialNumber, 12) + text(mq::ProductInfomationIndexList::SerialNumber));
    Print(Pad("hardware version", 18) + Pad(p.hardwareText, 12) +
          text(mq::ProductInfomationIndexList::HardwareVersion));
    Print(Pad("firmware version", 18) + Pad(p.firmwareText, 12) +
          text(mq::ProductInfomationIndexList::FirmwareVersion));
    Print(Pad("mode", 18) + ModeLine(mode));
    Print(Pad("error", 18) + Hex(error) + " " + errorName + " " + errorText);
    return 0;
}

int CmdConfig(Board& board, const Options& o, const std::string& name, const std::vector<std::string>& value) {
    if (name.empty()) {
        std::string rows;
        if (!o.json) Print(Pad("index", 6) + Pad("name", 18) + Pad("value", 10) + Pad("display", 26) + "text");
        for (const Parameter& c : ConfigParameters()) {
            const std::int64_t v = board.ReadParameter(c);
            if (o.json)
                rows += (rows.empty() ? "" : ",") + ConfigRowJson(c, v);
            else
                Print(ConfigRowText(c, v));
        }
        if (o.json) Print("[" + rows + "]");
        return 0;
    }
    const Parameter& c = ConfigParameter(name);
    const std::int64_t v =
        value.empty() ? board.ReadParameter(c) : board.WriteParameter(c, ParseConfigValue(c, value[0]));
    Print(o.json ? ConfigRowJson(c, v) : ConfigRowText(c, v));
    return 0;
}

int CmdSimple(const Options& o, std::uint8_t command, const std::string& done) {
    Print(o.json ? JsonObject().Add("command", CommandName(command)).Add("ok", true).Str() : done);
    return 0;
}

int CmdMode(Board& board, const Options& o, const std::string& name) {
    std::uint8_t mode;
    if (name.empty()) {
        mode = board.ReadMode();
    } else {
        const auto m = FindMode(name);
        if (!m) throw NoSuchMode(name);
        mode = board.SetMode(*m);
    }
    Print(o.json ? CodeJson(mode, ModeName(mode), ModeText(mode)) : "mode " + ModeLine(mode));
    return 0;
}

// In the reply modes None and GetOnly the board carries out MotorControl and
// MotorStop without a reply; says so.
void NoteSilentMotorCommands(Board& board) {
    if (board.AnswersMotorCommands()) return;
    const Parameter& replyMode = ConfigParameter("ReplyMode");
    const auto mode = static_cast<std::uint8_t>(board.ReadParameter(replyMode));
    Note("ReplyMode is " + NameOf(replyMode.codes, mode) + " (" + TextOf(replyMode.codes, mode) +
         "): the board does not answer motor commands");
}

int CmdDrive(Board& board, const Options& o, const std::string& text) {
    const auto value = static_cast<std::int32_t>(ParseRange("drive value", text, INT32_MIN, INT32_MAX));
    NoteSilentMotorCommands(board);
    EnsureControl(board);
    board.KeepMotorRunningOnClose();  // leaving it running is this command's job
    const std::optional<std::int32_t> applied = board.Drive(value);
    if (!applied) {
        Print(o.json ? JsonObject().Add("requested", std::int64_t{value}).Add("reply", false).Str()
                     : "motor output " + Fixed(mq::DataConverter::ToDutyPercent(value), 1) + " % requested (" +
                           std::to_string(value) +
                           " tenths of a percent; no reply, see `modelq monitor --values Output`)");
        return 0;
    }
    const double percent = mq::DataConverter::ToDutyPercent(*applied);
    if (o.json)
        Print(JsonObject()
                  .Add("requested", std::int64_t{value})
                  .Add("applied", std::int64_t{*applied})
                  .Add("percent", percent)
                  .Str());
    else
        Print("motor output " + Fixed(percent, 1) + " % (requested " + std::to_string(value) + ", applied " +
              std::to_string(*applied) + " tenths of a percent)" +
              (*applied != value ? " - held by the duty limits" : ""));
    return 0;
}

int CmdStop(Board& board, const Options& o, bool brake) {
    const std::uint8_t mode = board.ReadMode();
    if (mode != ModeCodeList::Control) {
        Print(o.json ? JsonObject().Add("stopped", false).Add("mode", ModeName(mode)).Str()
                     : "the motor is not under control (mode " + ModeName(mode) + "): nothing to stop");
        return 0;
    }
    NoteSilentMotorCommands(board);
    board.Stop(brake);
    const CodeList zero = Codes("ZeroStateCodeList");
    const std::uint8_t state = brake ? mq::ZeroStateCodeList::MotorBrake : mq::ZeroStateCodeList::MotorFree;
    Print(o.json ? JsonObject().Add("stopped", true).Add("brake", brake).Str()
                 : "motor stopped: " + NameOf(zero, state) + " " + TextOf(zero, state));
    return 0;
}

int CmdEcho(Board& board, const Options& o, const std::vector<std::string>& texts) {
    if (texts.size() > 6) throw ToolError(2, "echo takes at most 6 bytes");
    std::vector<std::uint8_t> bytes;
    for (const auto& t : texts) bytes.push_back(static_cast<std::uint8_t>(ParseRange("echo byte", t, 0, 255)));
    const std::vector<std::uint8_t> back = board.Echo(bytes);
    std::string hex, json;
    for (auto b : back) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", b);
        hex += (hex.empty() ? "" : " ") + std::string(buf);
        json += (json.empty() ? "" : ",") + std::to_string(b);
    }
    const bool same = back == bytes;
    Print(o.json ? JsonObject().Raw("echo", "[" + json + "]").Add("match", same).Str()
                 : "echo " + (hex.empty() ? std::string("(no bytes)") : hex) +
                       (same ? ": ok" : ": differs from what was sent"));
    return same ? 0 : 1;
}

int CmdBlink(Board& board, const Options& o, const std::string& text) {
    const auto period = static_cast<std::int16_t>(ParseRange("blink period", text, INT16_MIN, INT16_MAX));
    const int back = board.Blink(period);
    Print(o.json ? JsonObject().Add("blink_period", back).Str() : "LED blink period " + std::to_string(back));
    return 0;
}

// --------------------------------------------------------------- monitor

// The control values that --values names, in index order; all when empty.
std::vector<const Parameter*> ParseValueList(const std::string& list) {
    std::vector<const Parameter*> values;
    if (list.empty()) {
        for (const Parameter& p : ControlParameters()) values.push_back(&p);
        return values;
    }
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        start = comma + 1;
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.empty()) continue;
        const Parameter* found = FindParameter(ControlParameters(), item);
        if (!found) throw ToolError(2, "no control value '" + item + "': use " + Names(ControlParameters(), ", "));
        if (std::find(values.begin(), values.end(), found) == values.end()) values.push_back(found);
    }
    std::sort(values.begin(), values.end(), [](const Parameter* a, const Parameter* b) { return a->index < b->index; });
    if (values.empty()) throw ToolError(2, "--values names no control value");
    return values;
}

int CmdMonitor(Board& board, const Options& o, double seconds, const std::string& list, int pulses) {
    const std::vector<const Parameter*> values = ParseValueList(list);
    std::uint8_t mask = 0;
    for (const Parameter* p : values) mask = static_cast<std::uint8_t>(mask | (1u << p->index));
    const Scale scale{pulses,
                      static_cast<std::int32_t>(std::max<std::int64_t>(1, board.ReadParameter("ControlPeriod")))};
    const std::int64_t replyPeriod = board.ReadParameter("ReplyPeriod");
    EnsureControl(board);

    const bool tty = MODELQ_ISATTY() && !o.json;
    std::int64_t latest[8] = {};  // the last raw value of each, by index, as samples bring them
    std::uint64_t samples = 0;
    const Counters before = board.Stats();
    const auto t0 = std::chrono::steady_clock::now();
    auto lastDraw = t0 - std::chrono::seconds(1);
    bool outputClosed = false;  // nobody reads standard output any more
    auto line = [&](double t) {
        if (o.json) {
            JsonObject j;
            j.Add("t", t);
            for (const Parameter* p : values) j.Raw(std::string(p->name), ControlJson(*p, latest[p->index], scale));
            return j.Str();
        }
        std::string out = "t=" + Fixed(t, 3) + " s";
        for (const Parameter* p : values)
            out += "  " + std::string(p->name) + "=" + ControlText(*p, latest[p->index], scale);
        return out;
    };
    auto show = [&](const Sample& sample) {
        for (const Parameter* p : values)
            if (sample.Has(p->index)) latest[p->index] = ValueOf(*p, sample.values);
        ++samples;
        const double t = std::chrono::duration<double>(sample.time - t0).count();
        if (!tty) {
            Print(line(t));
            if (std::fflush(stdout) != 0) outputClosed = true;  // live through pipes too; the reader may go
        } else if (sample.time - lastDraw >= std::chrono::milliseconds(100)) {
            lastDraw = sample.time;
            std::fprintf(stdout, "\r%s\x1b[K", line(t).c_str());
            if (std::fflush(stdout) != 0) outputClosed = true;
        }
    };

    InterruptGuard guard(board);
    if (!o.json)
        Note("monitoring every " + std::to_string(replyPeriod) + " ms" +
             (seconds > 0 ? " for " + Fixed(seconds, 1) + " s" : std::string(", stop with Ctrl-C")));
    const LineLoad load = board.StartPeriodic(mask);
    if (!load.warning.empty()) Note(load.warning);
    const auto end =
        t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    try {
        while (!g_interrupted && !outputClosed) {
            auto wait = std::chrono::milliseconds(std::chrono::hours(1));
            if (seconds > 0) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= end) break;
                wait = std::chrono::ceil<std::chrono::milliseconds>(end - now);
            }
            if (const std::optional<Sample> sample = board.WaitSample(wait)) show(*sample);
        }
    } catch (const Cancelled&) {
        // Interrupted: stop the replies below.
    }
    // Stop the replies; samples still on the way arrive before each stop's reply and are shown.
    board.ClearInterrupt();
    board.StopPeriodic();
    std::vector<Sample> rest;
    board.WaitSamples(rest, SIZE_MAX, std::chrono::milliseconds(0));
    for (const Sample& sample : rest)
        if (!outputClosed) show(sample);
    if (tty) std::fputc('\n', stdout);
    const Counters after = board.Stats();
    const std::uint64_t frames = after.periodicFrames - before.periodicFrames;
    const std::uint64_t bad = after.badFrames - before.badFrames;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.json)
        Print(JsonObject()
                  .Raw("summary", JsonObject()
                                      .Add("frames", frames)
                                      .Add("samples", samples)
                                      .Add("bad_frames", bad)
                                      .Add("seconds", elapsed)
                                      .Str())
                  .Str());
    else
        Note("monitor stopped: " + std::to_string(frames) + " frames, " + std::to_string(samples) + " samples in " +
             Fixed(elapsed, 2) + " s" + (bad ? ", " + std::to_string(bad) + " broken frames" : ""));
    return 0;
}

int CmdBridge(const Options& o, const std::string& serial, bool defaultBoot) {
    try {
        if (defaultBoot)
            Board::DefaultBoot(serial);
        else
            Board::HardwareReset(serial);
    } catch (const PortError& e) {
        throw ToolError(1, std::string(defaultBoot ? "default boot" : "reset") + " through bridge " + serial +
                               " failed: " + e.CodeText() + " (code " + std::to_string(e.Code()) + ")");
    } catch (const ArgumentError& e) {
        throw ToolError(2, e.what());
    }
    const std::string what = defaultBoot ? "restarted in its default boot" : "reset";
    Print(o.json ? JsonObject().Add("serial", serial).Add(defaultBoot ? "default_boot" : "reset", true).Str()
                 : "board behind bridge " + serial + " " + what);
    return 0;
}

}  // namespace

int Main(int argc, char** argv) {
    Options o;
    CLI::App app{
        "modelq: talk to a ModelQ motor driver board.\n"
        "Board commands use --port NAME, or the only attached USB bridge, or else the embedded\n"
        "virtual board (--sim); which one is said on standard error.\n"
        "Exit codes: 0 success, 1 error reply, time-out or port failure, 2 usage."};
    app.require_subcommand(1);
    app.fallthrough();
    app.add_option("-p,--port", o.port, "serial port name, e.g. ttyUSB0, pts/3 or COM3");
    app.add_option("-b,--baud", o.baud, "baud rate")->default_val(115200)->check(CLI::Range(1, INT32_MAX));
    app.add_flag("--sim", o.sim, "use the embedded virtual board");
    app.add_option("--timeout", o.timeout, "milliseconds to wait for each reply")
        ->default_val(500)
        ->check(CLI::Range(1, 600000));
    app.add_flag("--json", o.json, "print JSON for scripts");

    std::string name, single, serial, values;
    std::vector<std::string> rest, bytes;
    double seconds = 0;
    int pulses = 1000;
    bool brake = false;

    auto* ports = app.add_subcommand("ports", "list the serial ports and the attached USB bridges");
    auto* info = app.add_subcommand("info", "product information, mode and error of the board");
    auto* config =
        app.add_subcommand("config", "all parameters as a table; `config NAME` shows one, `config NAME VALUE` sets it");
    config->add_option("name", name, "parameter name (e.g. Frequency) or index (e.g. 0x20)");
    config->add_option("value", rest, "new value: a number, or for coded parameters a constant name")->expected(0, 1);
    auto* save = app.add_subcommand("save", "save the current parameters as the user settings");
    auto* load = app.add_subcommand("load", "load the saved user settings");
    auto* defaults = app.add_subcommand("defaults", "load the initial settings");
    auto* mode = app.add_subcommand("mode", "show the mode, or change it (Config, Control, Reset)");
    mode->add_option("name", single, "mode name or code");
    auto* drive = app.add_subcommand("drive", "drive the motor (switches to Control mode first when needed)");
    drive->add_option("value", single, "duty in tenths of a percent, -1000 to 1000")
        ->required()
        ->allow_extra_args(false);
    auto* stop = app.add_subcommand("stop", "stop the motor");
    stop->add_flag("--brake", brake, "brake instead of letting it run free");
    auto* clear = app.add_subcommand("clear-encoder", "clear the encoder counts");
    auto* echo = app.add_subcommand("echo", "echo test with up to 6 bytes");
    echo->add_option("bytes", bytes, "bytes, decimal or 0x hex");
    auto* blink = app.add_subcommand("blink", "set the LED blink period");
    blink->add_option("period", single, "blink period")->required();
    auto* monitor = app.add_subcommand("monitor", "show the control values live (periodic replies) until Ctrl-C");
    monitor->add_option("--for", seconds, "stop after this many seconds (0: until Ctrl-C)");
    monitor->add_option("--values", values, "comma-separated list: State,Output,Temperature,Current,Absolute,Relative");
    monitor->add_option("--pulses", pulses, "encoder pulses per revolution, for degrees and rpm")
        ->default_val(1000)
        ->check(CLI::Range(1, 1 << 28));
    std::string listen;
    std::vector<std::string> allowHosts;
    auto* serve =
        app.add_subcommand("serve", "the dashboard: a page in the browser for this board, served on the loopback");
    serve->add_option("--listen", listen, "HOST:PORT to listen on (127.0.0.1:8080; port 0 takes a free one)");
    serve->add_option("--allow-host", allowHosts, "a name besides the loopback that the browser's Host may carry")
        ->take_all();
    serve->add_option("--pulses", pulses, "encoder pulses per revolution, for degrees and rpm")
        ->default_val(1000)
        ->check(CLI::Range(1, 1 << 28));
    auto* reset = app.add_subcommand("reset", "reset the board through its USB bridge");
    reset->add_option("--serial", serial, "serial number of the bridge")->required();
    auto* boot = app.add_subcommand("default-boot", "restart the board in its default boot through its USB bridge");
    boot->add_option("--serial", serial, "serial number of the bridge")->required();
    (void)info;
    (void)save;
    (void)load;
    (void)defaults;
    (void)clear;

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (app.exit(e) == 0) return 0;  // --help
        // The parser may stop before it has set o.json, so look for the flag itself.
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == "--json")
                Print(
                    JsonObject().Raw("error", JsonObject().Add("kind", "usage").Add("message", e.what()).Str()).Str());
        return 2;
    }
    if (!o.port.empty() && o.sim) {
        if (o.json)
            Print(
                JsonObject()
                    .Raw("error", JsonObject().Add("kind", "usage").Add("message", "give either --port or --sim").Str())
                    .Str());
        Note("give either --port or --sim");
        return 2;
    }

    try {
        if (ports->parsed()) return CmdPorts(o);
        if (reset->parsed()) return CmdBridge(o, serial, false);
        if (boot->parsed()) return CmdBridge(o, serial, true);
        // Check the arguments before anything is opened or sent.
        if (config->parsed() && !name.empty()) {
            const Parameter& c = ConfigParameter(name);
            if (!rest.empty()) ParseConfigValue(c, rest[0]);
        }
        if (mode->parsed() && !single.empty() && !FindMode(single)) throw NoSuchMode(single);
        if (drive->parsed()) ParseRange("drive value", single, INT32_MIN, INT32_MAX);
        if (blink->parsed()) ParseRange("blink period", single, INT16_MIN, INT16_MAX);
        if (echo->parsed()) {
            if (bytes.size() > 6) throw ToolError(2, "echo takes at most 6 bytes");
            for (const auto& b : bytes) ParseRange("echo byte", b, 0, 255);
        }
        if (monitor->parsed() && !(seconds >= 0 && seconds <= 1e9))  // also refuses nan and inf
            throw ToolError(2, "--for takes a number of seconds from 0 to 1e9 (0: until Ctrl-C)");
        if (monitor->parsed()) ParseValueList(values);
#ifdef MODELQ_TOOL_SERVE
        const serve::RunOptions serveOptions{listen, allowHosts, pulses};
        if (serve->parsed()) {
            try {
                serve::CheckRunOptions(serveOptions);
            } catch (const serve::Error& e) {
                throw ToolError(2, e.what());
            }
        }
#else
        if (serve->parsed())
            throw ToolError(2, "the dashboard (serve) is not part of this build: see docs/dashboard.md");
#endif

        Target target;
        const std::string port = target.Resolve(o);
        Board board = Open(port, o);
        if (info->parsed()) return CmdInfo(board, o);
        if (config->parsed()) return CmdConfig(board, o, name, rest);
        if (save->parsed()) {
            board.SaveUserConfig();
            return CmdSimple(o, CommandCodeList::UserConfigSave, "user settings saved");
        }
        if (load->parsed()) {
            board.LoadUserConfig();
            return CmdSimple(o, CommandCodeList::UserConfigLoad, "user settings loaded");
        }
        if (defaults->parsed()) {
            board.LoadDefaults();
            return CmdSimple(o, CommandCodeList::DefaultLoad, "initial settings loaded");
        }
        if (mode->parsed()) return CmdMode(board, o, single);
        if (drive->parsed()) return CmdDrive(board, o, single);
        if (stop->parsed()) return CmdStop(board, o, brake);
        if (clear->parsed()) {
            board.ClearEncoder();
            return CmdSimple(o, CommandCodeList::EncorderClear, "encoder counts cleared");
        }
        if (echo->parsed()) return CmdEcho(board, o, bytes);
        if (blink->parsed()) return CmdBlink(board, o, single);
        if (monitor->parsed()) return CmdMonitor(board, o, seconds, values, pulses);
#ifdef MODELQ_TOOL_SERVE
        if (serve->parsed()) {
            serve::Run(board, serveOptions);
            return 0;
        }
#endif
        return 2;
    } catch (const BoardError& e) {
        const std::string message = "the board refused " + Describe(e.Request()) + " with error " + Hex(e.Code()) +
                                    " " + (e.Name().empty() ? "(unknown)" : std::string(e.Name())) + ": " +
                                    (e.Japanese().empty() ? "(no text)" : std::string(e.Japanese()));
        // With --json the failure is also a JSON object on standard output, for scripts.
        if (o.json)
            Print(JsonObject()
                      .Raw("error", JsonObject()
                                        .Add("kind", "error_reply")
                                        .Add("request", CommandName(e.Request()))
                                        .Add("code", int{e.Code()})
                                        .Add("name", std::string(e.Name()))
                                        .Add("text", std::string(e.Japanese()))
                                        .Add("message", message)
                                        .Str())
                      .Str());
        Note(message);
        if (e.Code() == mq::ErrorCodeList::ModeRun) {
            const std::uint8_t r = e.Request();
            if (r == CommandCodeList::DefaultLoad ||
                (r >= CommandCodeList::ConfigSet && r <= CommandCodeList::UserConfigSave))
                Note("the board takes settings only in Config mode: switch with `modelq mode config`");
            else if (r >= CommandCodeList::MotorStop && r <= CommandCodeList::ReplyStart)
                Note("the board takes motor commands only in Control mode: switch with `modelq mode control`");
            else
                Note("the board's current mode does not take this command (see `modelq mode`)");
        }
        if (e.Code() == mq::ErrorCodeList::ConfigUser) Note("save user settings first with `modelq save`");
        return 1;
    } catch (const TimeoutError& e) {
        const std::string message = "no reply to " + Describe(e.Request()) + " within " +
                                    std::to_string(e.Timeout().count()) + " ms on " + e.Port() +
                                    " (is the board powered and at this baud rate? try --timeout MS)";
        if (o.json)
            Print(JsonObject().Raw("error", JsonObject().Add("kind", "timeout").Add("message", message).Str()).Str());
        Note(message);
        return 1;
    } catch (const PortError& e) {
        const std::string message = std::string(e.Code() == mq::AccessException::WriteFault  ? "cannot write to "
                                                : e.Code() == mq::AccessException::ReadFault ? "cannot read from "
                                                                                             : "cannot use ") +
                                    e.Port() + ": " + e.CodeText() + " (code " + std::to_string(e.Code()) + ")";
        if (o.json)
            Print(JsonObject().Raw("error", JsonObject().Add("kind", "failure").Add("message", message).Str()).Str());
        Note(message);
        return 1;
    } catch (const ToolError& e) {
        if (o.json) {
            const char* kind = e.ExitCode() == 2 ? "usage" : "failure";
            Print(JsonObject().Raw("error", JsonObject().Add("kind", kind).Add("message", e.what()).Str()).Str());
        }
        Note(e.what());
        return e.ExitCode();
    } catch (const std::exception& e) {
        if (o.json)
            Print(JsonObject().Raw("error", JsonObject().Add("kind", "failure").Add("message", e.what()).Str()).Str());
        Note(e.what());
        return 1;
    }
}

}  // namespace modelq::tool

int main(int argc, char** argv) { return modelq::tool::Main(argc, argv); }
