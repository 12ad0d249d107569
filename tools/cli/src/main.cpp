// modelq: talk to a ModelQ board from a terminal.
#include "Json.hpp"
#include "Names.hpp"
#include "Session.hpp"

#include <Orvane/Kinetrix/ModelQ.hpp>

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

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

// While alive, Ctrl-C, termination and a closed terminal only set
// g_interrupted, so that the monitor can stop the periodic replies.
class InterruptGuard {
public:
    InterruptGuard() {
        g_interrupted = 0;
        for (std::size_t i = 0; i < kCount; ++i) previous_[i] = std::signal(kSignals[i], OnInterrupt);
#ifndef _WIN32
        // A reader that goes away shows as a write error, not as the end of the process.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }
    ~InterruptGuard() {
        for (std::size_t i = 0; i < kCount; ++i) std::signal(kSignals[i], previous_[i]);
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
    std::string Resolve(mq::AccessControl& access, const Options& o) {
        if (!o.port.empty()) return o.port;
        if (o.sim) return StartSim("--sim given");
        std::vector<std::string> bridges;
        try {
            bridges = access.GetSerialNumbers();
        } catch (const mq::AccessException& e) {
            Note(std::string("cannot list USB bridges (") + e.what() + ")");
        }
        if (bridges.size() == 1) {
            std::string name;
            try {
                name = access.GetVcpPortName(bridges[0]);
            } catch (const mq::AccessException& e) {
                Note("bridge " + bridges[0] + ": " + e.what());
            }
            if (!name.empty()) {
                Note("using " + name + " of the only attached bridge " + bridges[0]);
                return name;
            }
            return StartSim("the bridge " + bridges[0] + " has no serial port");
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

std::uint8_t GetMode(Session& s) { return s.Request(CommandCodeList::ModeGet).Mode(); }

std::string ModeLine(std::uint8_t mode) { return std::to_string(mode) + " " + ModeName(mode) + " " + ModeText(mode); }

void EnsureControl(Session& s) {
    const std::uint8_t mode = GetMode(s);
    if (mode == mq::ModeCodeList::Control) return;
    s.Request(CommandCodeList::ModeSet, [](mq::DataFormat& d) { d.Mode(mq::ModeCodeList::Control); });
    Note("switched the board from " + ModeName(mode) + " to Control mode (" + ModeText(mq::ModeCodeList::Control) +
         ")");
}

std::int64_t ReadConfig(Session& s, const ConfigInfo& c) {
    auto& d = s.Request(CommandCodeList::ConfigGet, [&](mq::DataFormat& w) { w.Index(c.index); });
    return c.get(d.Config());
}

std::string ConfigRowText(const ConfigInfo& c, std::int64_t v) {
    return Pad(Hex(c.index), 6) + Pad(c.name, 18) + Pad(std::to_string(v), 10) + Pad(DisplayValue(c, v), 26) +
           ParameterText(c.index);
}

std::string ConfigRowJson(const ConfigInfo& c, std::int64_t v) {
    return JsonObject()
        .Add("index", int{c.index})
        .Add("name", c.name)
        .Add("value", v)
        .Add("display", DisplayValue(c, v))
        .Add("text", ParameterText(c.index))
        .Str();
}

// Value for a parameter: a number, or for a code-valued one its constant name or display text.
std::int64_t ParseConfigValue(const ConfigInfo& c, const std::string& text) {
    std::optional<std::int64_t> v = ParseInteger(text);
    if (!v && c.unit == Unit::Code)
        for (const auto& [code, name] : ListNames(c.list))
            if (EqualsNoCase(name, text) || ListText(c.list, code) == text) v = code;
    if (!v) {
        std::string hint = "a number (decimal or 0x hex)";
        if (c.unit == Unit::Code) {
            hint += " or one of";
            for (const auto& [code, name] : ListNames(c.list)) hint += " " + name;
        }
        throw ToolError(2, "'" + text + "' is no value for " + c.name + ": expected " + hint);
    }
    if (*v < MinValue(c) || *v > MaxValue(c))
        throw ToolError(2, std::to_string(*v) + " is out of range for " + c.name + " (" + std::to_string(MinValue(c)) +
                               " to " + std::to_string(MaxValue(c)) + ", " + std::to_string(c.width) + "-byte field)");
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

// -------------------------------------------------------------- commands

int CmdPorts(const Options& o) {
    mq::AccessControl access;
    bool failed = false;
    std::vector<std::string> ports, bridges;
    try {
        ports = access.GetPortNames();
    } catch (const mq::AccessException& e) {
        Note(std::string("cannot list the serial ports: ") + e.what() + " (code " + std::to_string(e.ErrorCode()) +
             ")");
        failed = true;
    }
    std::vector<std::pair<std::string, std::string>> rows;
    try {
        bridges = access.GetSerialNumbers();
        for (const auto& sn : bridges) {
            std::string name;
            try {
                name = access.GetVcpPortName(sn);
            } catch (const mq::AccessException& e) {
                Note("bridge " + sn + ": " + e.what());
            }
            rows.emplace_back(sn, name);
        }
    } catch (const mq::AccessException& e) {
        Note(std::string("cannot list the USB bridges: ") + e.what() + " (code " + std::to_string(e.ErrorCode()) + ")");
        failed = true;
    }
    if (o.json) {
        std::string p, b;
        for (const auto& n : ports) p += (p.empty() ? "" : ",") + JsonString(n);
        for (const auto& [sn, name] : rows)
            b += (b.empty() ? "" : ",") + JsonObject().Add("serial", sn).Add("port", name).Str();
        Print(JsonObject().Raw("ports", "[" + p + "]").Raw("bridges", "[" + b + "]").Str());
    } else {
        Print("serial ports:");
        if (ports.empty()) Print("  (none)");
        for (const auto& n : ports) Print("  " + n);
        Print("USB bridges (serial number, port):");
        if (rows.empty()) Print("  (none attached)");
        for (const auto& [sn, name] : rows) Print("  " + Pad(sn, 16) + (name.empty() ? "(no serial port)" : name));
#ifdef MODELQ_TOOL_SIM
        const std::string fallback = "the embedded virtual board";
#else
        const std::string fallback = "nothing: give --port NAME";
#endif
        if (rows.size() == 1 && !rows[0].second.empty())
            Print("without --port, board commands use " + rows[0].second + " of bridge " + rows[0].first);
        else if (rows.size() > 1)
            Print("without --port, board commands use " + fallback + " (several bridges: choose one with --port)");
        else
            Print("without --port, board commands use " + fallback);
    }
    return failed && ports.empty() && rows.empty() ? 1 : 0;
}

int CmdInfo(Session& s, const Options& o) {
    auto& p = s.Request(CommandCodeList::ProductGet, [](mq::DataFormat& d) { d.Index(0x00); }).Product();
    const std::uint32_t hw = p.HardwareVersion();
    const std::uint32_t fw =
        s.Request(CommandCodeList::ProductGet, [](mq::DataFormat& d) { d.Index(0x01); }).Product().FirmwareVersion();
    const std::string type =
        s.Request(CommandCodeList::ProductGet, [](mq::DataFormat& d) { d.Index(0x02); }).Product().TypeName();
    const std::string serial =
        s.Request(CommandCodeList::ProductGet, [](mq::DataFormat& d) { d.Index(0x03); }).Product().SerialNumber();
    const std::uint8_t mode = GetMode(s);
    const std::uint8_t error = s.Request(CommandCodeList::ErrorGet).Error();
    const std::string hws = mq::ProductInfomation::ToVersionString(hw);
    const std::string fws = mq::ProductInfomation::ToVersionString(fw);
    if (o.json) {
        Print(JsonObject()
                  .Add("port", s.Port())
                  .Add("type_name", type)
                  .Add("serial_number", serial)
                  .Add("hardware_version", hws)
                  .Add("firmware_version", fws)
                  .Raw("mode", CodeJson(mode, ModeName(mode), ModeText(mode)))
                  .Raw("error", CodeJson(error, ErrorName(error), ErrorText(error)))
                  .Str());
        return 0;
    }
    auto text = [](std::uint8_t i) {
        try {
            return mq::ProductInfomationIndexList::FindText(i);
        } catch (const std::exception&) {
            return std::string();
        }
    };
    Print(Pad("port", 18) + s.Port());
    Print(Pad("type name", 18) + Pad(type, 12) + text(0x02));
    Print(Pad("serial number", 18) + Pad(serial, 12) + text(0x03));
    Print(Pad("hardware version", 18) + Pad(hws, 12) + text(0x00));
    Print(Pad("firmware version", 18) + Pad(fws, 12) + text(0x01));
    Print(Pad("mode", 18) + ModeLine(mode));
    Print(Pad("error", 18) + Hex(error) + " " + ErrorName(error) + " " + ErrorText(error));
    return 0;
}

int CmdConfig(Session& s, const Options& o, const std::string& name, const std::vector<std::string>& value) {
    if (name.empty()) {
        std::string rows;
        if (!o.json) Print(Pad("index", 6) + Pad("name", 18) + Pad("value", 10) + Pad("display", 26) + "text");
        for (const auto& c : ConfigTable()) {
            const std::int64_t v = ReadConfig(s, c);
            if (o.json)
                rows += (rows.empty() ? "" : ",") + ConfigRowJson(c, v);
            else
                Print(ConfigRowText(c, v));
        }
        if (o.json) Print("[" + rows + "]");
        return 0;
    }
    const ConfigInfo* c = FindConfig(name);
    if (c == nullptr) throw ToolError(2, "no parameter '" + name + "' (see `modelq config` for the names)");
    std::int64_t v;
    if (value.empty()) {
        v = ReadConfig(s, *c);
    } else {
        const std::int64_t want = ParseConfigValue(*c, value[0]);
        auto& d = s.Request(CommandCodeList::ConfigSet, [&](mq::DataFormat& w) {
            w.Index(c->index);
            c->set(w.Config(), want);
        });
        v = c->get(d.Config());
    }
    Print(o.json ? ConfigRowJson(*c, v) : ConfigRowText(*c, v));
    return 0;
}

int CmdSimple(Session& s, const Options& o, std::uint8_t command, const std::string& done) {
    s.Request(command);
    Print(o.json ? JsonObject().Add("command", CommandName(command)).Add("ok", true).Str() : done);
    return 0;
}

int CmdMode(Session& s, const Options& o, const std::string& name) {
    std::uint8_t mode;
    if (name.empty()) {
        mode = GetMode(s);
    } else {
        auto m = FindMode(name);
        if (!m) throw ToolError(2, "no mode '" + name + "': one of Initialize, Reset, Config, Control, BusOff");
        mode = s.Request(CommandCodeList::ModeSet, [&](mq::DataFormat& d) { d.Mode(*m); }).Mode();
    }
    Print(o.json ? CodeJson(mode, ModeName(mode), ModeText(mode)) : "mode " + ModeLine(mode));
    return 0;
}

// In the reply modes None and GetOnly the board carries out MotorControl and
// MotorStop without a reply.
bool MotorCommandsAnswered(Session& s) {
    const std::int64_t mode = ReadConfig(s, *FindConfig("ReplyMode"));
    if (mode != mq::ControlReplyCodeList::None && mode != mq::ControlReplyCodeList::GetOnly) return true;
    Note("ReplyMode is " + ListName(List::ControlReply, static_cast<std::uint8_t>(mode)) + " (" +
         ListText(List::ControlReply, static_cast<std::uint8_t>(mode)) + "): the board does not answer motor commands");
    return false;
}

int CmdDrive(Session& s, const Options& o, const std::string& text) {
    const auto value = static_cast<std::int32_t>(ParseRange("drive value", text, INT32_MIN, INT32_MAX));
    const bool answered = MotorCommandsAnswered(s);
    EnsureControl(s);
    auto fill = [&](mq::DataFormat& d) { d.ControlValue(value); };
    if (!answered) {
        s.Send(CommandCodeList::MotorControl, fill);
        Print(o.json ? JsonObject().Add("requested", std::int64_t{value}).Add("reply", false).Str()
                     : "motor output " + Fixed(mq::DataConverter::ToDutyPercent(value), 1) + " % requested (" +
                           std::to_string(value) +
                           " tenths of a percent; no reply, see `modelq monitor --values Output`)");
        return 0;
    }
    const std::int32_t applied = s.Request(CommandCodeList::MotorControl, fill).ControlValue();
    const double percent = mq::DataConverter::ToDutyPercent(applied);
    if (o.json)
        Print(JsonObject()
                  .Add("requested", std::int64_t{value})
                  .Add("applied", std::int64_t{applied})
                  .Add("percent", percent)
                  .Str());
    else
        Print("motor output " + Fixed(percent, 1) + " % (requested " + std::to_string(value) + ", applied " +
              std::to_string(applied) + " tenths of a percent)" +
              (applied != value ? " - held by the duty limits" : ""));
    return 0;
}

int CmdStop(Session& s, const Options& o, bool brake) {
    const std::uint8_t mode = GetMode(s);
    if (mode != mq::ModeCodeList::Control) {
        Print(o.json ? JsonObject().Add("stopped", false).Add("mode", ModeName(mode)).Str()
                     : "the motor is not under control (mode " + ModeName(mode) + "): nothing to stop");
        return 0;
    }
    auto fill = [&](mq::DataFormat& d) { d.MotorStop(brake ? 1 : 0); };
    if (MotorCommandsAnswered(s))
        s.Request(CommandCodeList::MotorStop, fill);
    else
        s.Send(CommandCodeList::MotorStop, fill);
    const std::uint8_t state = brake ? mq::ZeroStateCodeList::MotorBrake : mq::ZeroStateCodeList::MotorFree;
    Print(o.json ? JsonObject().Add("stopped", true).Add("brake", brake).Str()
                 : "motor stopped: " + ListName(List::ZeroState, state) + " " + ListText(List::ZeroState, state));
    return 0;
}

int CmdEcho(Session& s, const Options& o, const std::vector<std::string>& texts) {
    if (texts.size() > 6) throw ToolError(2, "echo takes at most 6 bytes");
    std::vector<std::uint8_t> bytes;
    for (const auto& t : texts) bytes.push_back(static_cast<std::uint8_t>(ParseRange("echo byte", t, 0, 255)));
    auto& d = s.Request(CommandCodeList::Test, [&](mq::DataFormat& w) {
        w.Index(mq::TestItemIndexList::EchoData);
        w.Test().EchoData(bytes);
    });
    const std::vector<std::uint8_t> back = d.Test().EchoData().value_or(std::vector<std::uint8_t>{});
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

int CmdBlink(Session& s, const Options& o, const std::string& text) {
    const auto period = static_cast<std::int16_t>(ParseRange("blink period", text, INT16_MIN, INT16_MAX));
    auto& d = s.Request(CommandCodeList::Test, [&](mq::DataFormat& w) {
        w.Index(mq::TestItemIndexList::BlinkPeriod);
        w.Test().BlinkPeriod(period);
    });
    const int back = d.Test().BlinkPeriod();
    Print(o.json ? JsonObject().Add("blink_period", back).Str() : "LED blink period " + std::to_string(back));
    return 0;
}

// --------------------------------------------------------------- monitor

struct MonitorValue {
    std::int64_t raw = 0;
    bool seen = false;
};

std::string ValueText(std::uint8_t index, std::int64_t raw, int pulses, int interval) {
    const auto v = static_cast<std::int32_t>(raw);
    switch (index) {
    case 0: return StateName(static_cast<std::uint8_t>(raw));
    case 1: return Fixed(mq::DataConverter::ToDutyPercent(v), 1) + " %";
    case 2: return Fixed(mq::DataConverter::ToTemperatureDegC(v), 1) + " °C";
    case 3: return Fixed(mq::DataConverter::ToCurrentAmpere(v), 2) + " A";
    case 4: return std::to_string(raw) + " (" + Fixed(mq::DataConverter::ToAbsoluteDegree(pulses, v), 1) + " deg)";
    default:
        return std::to_string(raw) + " (" + Fixed(mq::DataConverter::ToRelativeRPM(pulses, interval, v), 0) + " rpm)";
    }
}

std::string ValueJson(std::uint8_t index, std::int64_t raw, int pulses, int interval) {
    const auto v = static_cast<std::int32_t>(raw);
    JsonObject j;
    j.Add("raw", raw);
    switch (index) {
    case 0:
        j.Add("name", StateName(static_cast<std::uint8_t>(raw))).Add("text", StateText(static_cast<std::uint8_t>(raw)));
        break;
    case 1: j.Add("value", mq::DataConverter::ToDutyPercent(v)).Add("unit", "%"); break;
    case 2: j.Add("value", mq::DataConverter::ToTemperatureDegC(v)).Add("unit", "degC"); break;
    case 3: j.Add("value", mq::DataConverter::ToCurrentAmpere(v)).Add("unit", "A"); break;
    case 4: j.Add("value", mq::DataConverter::ToAbsoluteDegree(pulses, v)).Add("unit", "deg"); break;
    default: j.Add("value", mq::DataConverter::ToRelativeRPM(pulses, interval, v)).Add("unit", "rpm"); break;
    }
    return j.Str();
}

std::int64_t ControlRaw(const mq::ControlParameter& c, std::uint8_t index) {
    switch (index) {
    case 0: return c.State();
    case 1: return c.Output();
    case 2: return c.Temperature();
    case 3: return c.Current();
    case 4: return c.Absolute();
    default: return c.Relative();
    }
}

// Indexes of the control values that --values names, in index order; all when empty.
std::vector<std::uint8_t> ParseValueList(const std::string& list) {
    std::vector<std::uint8_t> indexes;
    if (list.empty()) {
        for (const auto& c : ControlTable()) indexes.push_back(c.index);
        return indexes;
    }
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string item = list.substr(start, comma - start);
        start = comma + 1;
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.empty()) continue;
        const ControlInfo* found = nullptr;
        for (const auto& c : ControlTable())
            if (EqualsNoCase(c.name, item) || (ParseInteger(item) && *ParseInteger(item) == c.index)) found = &c;
        if (!found)
            throw ToolError(
                2, "no control value '" + item + "': use State, Output, Temperature, Current, Absolute, Relative");
        if (std::find(indexes.begin(), indexes.end(), found->index) == indexes.end()) indexes.push_back(found->index);
    }
    std::sort(indexes.begin(), indexes.end());
    if (indexes.empty()) throw ToolError(2, "--values names no control value");
    return indexes;
}

int CmdMonitor(Session& s, const Options& o, double seconds, const std::string& list, int pulses) {
    const std::vector<std::uint8_t> indexes = ParseValueList(list);
    const ConfigInfo* periodInfo = FindConfig("ControlPeriod");
    const int interval = static_cast<int>(std::max<std::int64_t>(1, ReadConfig(s, *periodInfo)));
    const std::int64_t replyPeriod = ReadConfig(s, *FindConfig("ReplyPeriod"));
    EnsureControl(s);

    const bool tty = MODELQ_ISATTY() && !o.json;
    MonitorValue values[6];
    std::uint64_t frames = 0, samples = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto lastDraw = t0 - std::chrono::seconds(1);
    bool outputClosed = false;  // nobody reads standard output any more
    auto line = [&](double t) {
        if (o.json) {
            JsonObject j;
            j.Add("t", t);
            for (auto i : indexes) j.Raw(ControlTable()[i].name, ValueJson(i, values[i].raw, pulses, interval));
            return j.Str();
        }
        std::string out = "t=" + Fixed(t, 3) + " s";
        for (auto i : indexes)
            out += "  " + std::string(ControlTable()[i].name) + "=" + ValueText(i, values[i].raw, pulses, interval);
        return out;
    };
    s.OnOther([&](std::uint8_t, mq::DataFormat& d) {
        if (d.Command() != CommandCodeList::ToReply(CommandCodeList::ControlGet)) return;
        const std::uint8_t i = d.Index();
        if (i > 5) return;
        ++frames;
        values[i].raw = ControlRaw(d.Control(), i);
        values[i].seen = true;
        if (i != indexes.back()) return;
        ++samples;
        const auto now = std::chrono::steady_clock::now();
        const double t = std::chrono::duration<double>(now - t0).count();
        if (!tty) {
            Print(line(t));
            if (std::fflush(stdout) != 0) outputClosed = true;  // live through pipes too; the reader may go
        } else if (now - lastDraw >= std::chrono::milliseconds(100)) {
            lastDraw = now;
            std::fprintf(stdout, "\r%s\x1b[K", line(t).c_str());
            if (std::fflush(stdout) != 0) outputClosed = true;
        }
    });

    InterruptGuard guard;
    if (!o.json)
        Note("monitoring every " + std::to_string(replyPeriod) + " ms" +
             (seconds > 0 ? " for " + Fixed(seconds, 1) + " s" : std::string(", stop with Ctrl-C")));
    int rc = 0;
    std::vector<std::uint8_t> started;
    try {
        for (auto i : indexes) {
            s.Request(CommandCodeList::ReplyStart, [&](mq::DataFormat& d) {
                d.Index(i);
                d.ReplyStart(mq::ReplyStartCodeList::Start);
            });
            started.push_back(i);
        }
        const auto end = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(seconds));
        while (!g_interrupted && !outputClosed && (seconds <= 0 || std::chrono::steady_clock::now() < end)) {
            s.Poll();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    } catch (...) {
        for (auto i : started) {
            try {
                s.Request(CommandCodeList::ReplyStart, [&](mq::DataFormat& d) {
                    d.Index(i);
                    d.ReplyStart(0);
                });
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    // Stop the replies; frames still on the way arrive before each stop's reply and are counted.
    for (auto i : started)
        s.Request(CommandCodeList::ReplyStart, [&](mq::DataFormat& d) {
            d.Index(i);
            d.ReplyStart(mq::ReplyStartCodeList::Stop);
        });
    if (tty) std::fputc('\n', stdout);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.json)
        Print(JsonObject()
                  .Raw("summary", JsonObject()
                                      .Add("frames", frames)
                                      .Add("samples", samples)
                                      .Add("bad_frames", s.BadFrames())
                                      .Add("seconds", elapsed)
                                      .Str())
                  .Str());
    else
        Note("monitor stopped: " + std::to_string(frames) + " frames, " + std::to_string(samples) + " samples in " +
             Fixed(elapsed, 2) + " s" + (s.BadFrames() ? ", " + std::to_string(s.BadFrames()) + " broken frames" : ""));
    return rc;
}

int CmdBridge(const Options& o, const std::string& serial, bool defaultBoot) {
    mq::AccessControl access;
    try {
        if (defaultBoot)
            access.DeafultBoot(serial);
        else
            access.HardwareReset(serial);
    } catch (const mq::AccessException& e) {
        throw ToolError(1, std::string(defaultBoot ? "default boot" : "reset") + " through bridge " + serial +
                               " failed: " + e.what() + " (code " + std::to_string(e.ErrorCode()) + ")");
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
            const ConfigInfo* c = FindConfig(name);
            if (c == nullptr) throw ToolError(2, "no parameter '" + name + "' (see `modelq config` for the names)");
            if (!rest.empty()) ParseConfigValue(*c, rest[0]);
        }
        if (mode->parsed() && !single.empty() && !FindMode(single))
            throw ToolError(2, "no mode '" + single + "': one of Initialize, Reset, Config, Control, BusOff");
        if (drive->parsed()) ParseRange("drive value", single, INT32_MIN, INT32_MAX);
        if (blink->parsed()) ParseRange("blink period", single, INT16_MIN, INT16_MAX);
        if (echo->parsed()) {
            if (bytes.size() > 6) throw ToolError(2, "echo takes at most 6 bytes");
            for (const auto& b : bytes) ParseRange("echo byte", b, 0, 255);
        }
        if (monitor->parsed() && !(seconds >= 0 && seconds <= 1e9))  // also refuses nan and inf
            throw ToolError(2, "--for takes a number of seconds from 0 to 1e9 (0: until Ctrl-C)");
        if (monitor->parsed()) ParseValueList(values);

        mq::AccessControl access;
        Target target;
        const std::string port = target.Resolve(access, o);
        Session s(access, port, o.baud, o.timeout);
        if (info->parsed()) return CmdInfo(s, o);
        if (config->parsed()) return CmdConfig(s, o, name, rest);
        if (save->parsed()) return CmdSimple(s, o, CommandCodeList::UserConfigSave, "user settings saved");
        if (load->parsed()) return CmdSimple(s, o, CommandCodeList::UserConfigLoad, "user settings loaded");
        if (defaults->parsed()) return CmdSimple(s, o, CommandCodeList::DefaultLoad, "initial settings loaded");
        if (mode->parsed()) return CmdMode(s, o, single);
        if (drive->parsed()) return CmdDrive(s, o, single);
        if (stop->parsed()) return CmdStop(s, o, brake);
        if (clear->parsed()) return CmdSimple(s, o, CommandCodeList::EncorderClear, "encoder counts cleared");
        if (echo->parsed()) return CmdEcho(s, o, bytes);
        if (blink->parsed()) return CmdBlink(s, o, single);
        if (monitor->parsed()) return CmdMonitor(s, o, seconds, values, pulses);
        return 2;
    } catch (const BoardError& e) {
        // With --json the failure is also a JSON object on standard output, for scripts.
        if (o.json)
            Print(JsonObject()
                      .Raw("error", JsonObject()
                                        .Add("kind", "error_reply")
                                        .Add("request", CommandName(e.Request()))
                                        .Add("code", int{e.Code()})
                                        .Add("name", ErrorName(e.Code()))
                                        .Add("text", ErrorText(e.Code()))
                                        .Add("message", e.what())
                                        .Str())
                      .Str());
        Note(e.what());
        if (e.Code() == 0xC2) {
            const std::uint8_t r = e.Request();
            if (r == CommandCodeList::DefaultLoad ||
                (r >= CommandCodeList::ConfigSet && r <= CommandCodeList::UserConfigSave))
                Note("the board takes settings only in Config mode: switch with `modelq mode config`");
            else if (r >= CommandCodeList::MotorStop && r <= CommandCodeList::ReplyStart)
                Note("the board takes motor commands only in Control mode: switch with `modelq mode control`");
            else
                Note("the board's current mode does not take this command (see `modelq mode`)");
        }
        if (e.Code() == 0x94) Note("save user settings first with `modelq save`");
        return e.ExitCode();
    } catch (const ToolError& e) {
        if (o.json) {
            const char* kind = dynamic_cast<const TimeoutError*>(&e) ? "timeout"
                               : e.ExitCode() == 2                   ? "usage"
                                                                     : "failure";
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
