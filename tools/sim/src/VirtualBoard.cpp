// Board side of the protocol: frame receiver, request handling, board model
// (configuration, modes, user settings, motor) and periodic replies.
// The board writes its codes and its parameter table out again on purpose:
// as the independent far end of the tests it must not share the kit's own
// tables (internal/tables), so that a fault in those shows against it.
#include "modelq/sim/VirtualBoard.hpp"

#include <qfmt.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace modelq::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Command codes.
enum : std::uint8_t {
    kTest = 0x01,
    kProductGet = 0x03,
    kErrorGet = 0x05,
    kModeGet = 0x06,
    kModeSet = 0x07,
    kDefaultLoad = 0x10,
    kConfigGet = 0x11,
    kConfigSet = 0x12,
    kUserConfigLoad = 0x13,
    kUserConfigSave = 0x14,
    kEncorderClear = 0x15,
    kMotorStop = 0x20,
    kMotorControl = 0x21,
    kControlGet = 0x22,
    kReplyStart = 0x23,
    kErrorReply = 0xFF,
    kReplyMask = 0x80
};

// Modes.
enum : std::uint8_t { kModeInitialize = 0, kModeReset = 1, kModeConfig = 2, kModeControl = 3, kModeBusOff = 4 };

// Error codes.
enum : std::uint8_t {
    kErrNull = 0x00,
    kErrUsartTimeout = 0x25,
    kErrUsartSum = 0x26,
    kErrSystemCommand = 0x80,
    kErrSystemSize = 0x81,
    kErrSystemIndex = 0x82,
    kErrConfigCommand = 0x90,
    kErrConfigSize = 0x91,
    kErrConfigIndex = 0x92,
    kErrConfigUser = 0x94,
    kErrControlCommand = 0xB0,
    kErrControlSize = 0xB1,
    kErrControlIndex = 0xB2,
    kErrControlReplyMode = 0xB5,
    kErrControlReplyStart = 0xB6,
    kErrModeNone = 0xC0,
    kErrModeRun = 0xC2
};

// Control states.
enum : std::uint8_t { kStateDisable = 0, kStateFree = 1, kStateBrake = 2, kStateControl = 3 };

// Reply modes in control mode.
enum : std::uint8_t { kReplyNone = 0, kReplyEcho = 1, kReplyGetOnly = 2, kReplyPeriodic = 3 };

// One configuration parameter: where it lives in the record and which values the board takes.
struct ConfigField {
    std::uint8_t index;
    std::size_t offset;
    std::size_t size;
    std::uint32_t maxCode;  // largest valid code for code-list fields, 0 = any value
    bool nonZero;           // a period that must not be 0
};

#define MQ_FIELD(name, idx, maxc, nz) \
  { idx, offsetof(QFMT_PARA_CONFIG_PARAM, name), sizeof(QFMT_PARA_CONFIG_PARAM::name), maxc, nz }
const std::array<ConfigField, 21> kConfigFields = {{
    MQ_FIELD(SystemClock, 0x00, 1, false),      MQ_FIELD(ErrorMode, 0x01, 1, false),
    MQ_FIELD(ErrorPeriod, 0x02, 0, false),      MQ_FIELD(MasterInterface, 0x10, 4, false),
    MQ_FIELD(MasterID, 0x11, 0, false),         MQ_FIELD(MasterBaudRate, 0x12, 0, true),
    MQ_FIELD(Timeout, 0x13, 0, false),          MQ_FIELD(BusOffCount, 0x14, 0, false),
    MQ_FIELD(SlaveInterface, 0x15, 4, false),   MQ_FIELD(SlaveBaudRate, 0x16, 0, true),
    MQ_FIELD(Frequency, 0x20, 0, true),         MQ_FIELD(ZeroState, 0x21, 1, false),
    MQ_FIELD(PositiveMax, 0x22, 0, false),      MQ_FIELD(NegativeMax, 0x23, 0, false),
    MQ_FIELD(ControlMethod, 0x30, 3, false),    MQ_FIELD(ControlPeriod, 0x31, 0, true),
    MQ_FIELD(ProportionalGain, 0x32, 0, false), MQ_FIELD(IntegralGain, 0x33, 0, false),
    MQ_FIELD(DerivativeGain, 0x34, 0, false),   MQ_FIELD(ReplyMode, 0x35, 3, false),
    MQ_FIELD(ReplyPeriod, 0x36, 0, true),
}};
#undef MQ_FIELD

const ConfigField* FindField(std::uint8_t index) {
    for (const auto& f : kConfigFields)
        if (f.index == index) return &f;
    return nullptr;
}

std::uint32_t FieldValue(const QFMT_PARA_CONFIG_PARAM& cfg, const ConfigField& f) {
    const auto* p = reinterpret_cast<const unsigned char*>(&cfg) + f.offset;
    std::uint32_t v = 0;
    if (f.size == 1)
        v = *p;
    else if (f.size == 2) {
        std::uint16_t x;
        std::memcpy(&x, p, 2);
        v = x;
    } else
        std::memcpy(&v, p, 4);
    return v;
}

void CopyField(QFMT_PARA_CONFIG_PARAM& dst, const QFMT_PARA_CONFIG_PARAM& src, const ConfigField& f) {
    std::memcpy(reinterpret_cast<unsigned char*>(&dst) + f.offset,
                reinterpret_cast<const unsigned char*>(&src) + f.offset, f.size);
}

QFMT_PARA_CONFIG_PARAM DefaultConfig() {
    QFMT_PARA_DATA_FORMAT d;
    QfmtInitDataFormat(&d);
    return d.Config;
}

// Error code for a payload that the codec refuses, by the command's group
// (0x0_ system, 0x1_ setting, 0x2_ control).
std::uint8_t CodecError(std::uint8_t command, std::int32_t rc) {
    const std::uint8_t group = command >> 4;
    if (rc == QFMT_Value) return kErrControlReplyStart;
    if (rc == QFMT_Command) return group == 1 ? kErrConfigCommand : group == 2 ? kErrControlCommand : kErrSystemCommand;
    if (rc == QFMT_Index) return group == 1 ? kErrConfigIndex : group == 2 ? kErrControlIndex : kErrSystemIndex;
    return group == 1 ? kErrConfigSize : group == 2 ? kErrControlSize : kErrSystemSize;
}

// Pulses per revolution of the virtual encoder (4 counts each) and its top speed.
constexpr double kCountsPerMsAtFullDuty = 200.0;  // 3000 rpm with 1000 pulses per revolution
constexpr double kAmbientDegC = 25.0;
constexpr double kHeatingDegC = 35.0;  // rise at full duty
constexpr double kThermalTauMs = 5000.0;
constexpr double kTempSlope = 0.040272614622057;
constexpr double kCurrentSlope = 24.0 / 4095.0;
constexpr std::size_t kMaxQueued = 64 * 1024;  // bytes waiting for the reader

}  // namespace

bool ParseVersion(const std::string& text, std::uint32_t* version) {
    unsigned a = 0, b = 0, c = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3 || a > 255 || b > 255 || c > 255) return false;
    *version = (a << 16) | (b << 8) | c;
    return true;
}

struct VirtualBoard::Impl {
    BoardOptions options;
    mutable std::mutex mutex;
    int master = -1;
    int slave = -1;  // held open so the line stays up between clients
    int wake[2] = {-1, -1};
    std::string device;
    std::thread thread;
    std::atomic<bool> running{false};

    // Receiver.
    QFMT_PARA_COMM_FORMAT rx{};
    Clock::time_point lastByte{};

    // Board state.
    QFMT_PARA_PRODUCT_INFO product{};
    QFMT_PARA_CONFIG_PARAM config{};
    QFMT_PARA_CONFIG_PARAM userConfig{};
    bool userSaved = false;
    std::uint8_t mode = kModeConfig;
    std::uint8_t lastError = kErrNull;
    std::uint16_t blinkPeriod = 0;

    // Motor model.
    Clock::time_point lastUpdate{};
    double position = 0.0;  // encoder counts, fractional
    double relativeBase = 0.0;
    std::int16_t output = 0;  // tenths of a percent
    std::uint8_t stopState = kStateFree;
    double temperature = kAmbientDegC;
    QFMT_PARA_CONTROL_PARAM control{};

    // Periodic replies.
    std::array<bool, 6> periodic{};
    std::uint8_t periodicId = 0;
    Clock::time_point nextDue{};

    std::vector<std::uint8_t> out;
    BoardCounters counters;

    void Log(const std::string& line) {
        if (options.Log) options.Log(line);
    }

    // ---------------------------------------------------------------- output

    // Appends one frame to the output queue; false when the queue is full.
    bool Send(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& reply, bool droppable) {
        QFMT_PARA_COMM_FORMAT frame;
        QfmtInitCommFormat(&frame);
        std::uint32_t n = 0;
        if (QfmtDataFormatToBytes(reply, &n, frame.Data) != QFMT_None) return false;
        frame.ID = id;
        frame.Length = static_cast<std::uint8_t>(n);
        std::uint8_t bytes[QFMT_MAX_FRAME];
        std::uint32_t size = 0;
        if (QfmtCreateCommBytes(&frame, &size, bytes) != QFMT_None) return false;
        if (out.size() + size > (droppable ? kMaxQueued : 16 * kMaxQueued)) return false;
        out.insert(out.end(), bytes, bytes + size);
        return true;
    }

    QFMT_PARA_DATA_FORMAT Record(std::uint8_t command) const {
        QFMT_PARA_DATA_FORMAT r;
        QfmtInitDataFormat(&r);
        r.Command = command;
        r.Product = product;
        r.Config = config;
        r.Control = control;
        return r;
    }

    void SendError(std::uint8_t id, std::uint8_t code, const char* why) {
        lastError = code;
        QFMT_PARA_DATA_FORMAT r = Record(kErrorReply);
        r.Error = code;
        if (Send(id, r, false)) {
            ++counters.RepliesSent;
            ++counters.ErrorRepliesSent;
        }
        char line[96];
        std::snprintf(line, sizeof line, "error reply 0x%02X (%s) to frame ID %u", code, why, id);
        Log(line);
    }

    void Reply(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& r) {
        if (Send(id, r, false)) ++counters.RepliesSent;
    }

    void Flush() {
        while (!out.empty()) {
            const ssize_t n = ::write(master, out.data(), out.size());
            if (n <= 0) return;  // EAGAIN: the reader is behind; poll for POLLOUT
            out.erase(out.begin(), out.begin() + n);
        }
    }

    // ----------------------------------------------------------- motor model

    void Update(Clock::time_point now) {
        const double dt = std::chrono::duration<double, std::milli>(now - lastUpdate).count();
        lastUpdate = now;
        const double duty = output / 1000.0;
        const double speed = duty * kCountsPerMsAtFullDuty;  // counts per ms
        if (dt > 0) {
            position += speed * dt;
            const double target = kAmbientDegC + kHeatingDegC * std::fabs(duty);
            temperature = target + (temperature - target) * std::exp(-dt / kThermalTauMs);
        }
        // Keep the count within 32 bits the way a hardware counter wraps.
        if (position > 2147483647.0 || position < -2147483648.0)
            position = static_cast<double>(static_cast<std::int32_t>(static_cast<std::int64_t>(position)));
        control.Absolute = static_cast<std::int32_t>(std::llround(position));
        control.Relative = static_cast<std::int32_t>(std::llround(speed * std::max<int>(1, config.ControlPeriod)));
        control.Output = output;
        control.Temperature = static_cast<std::uint16_t>(
            std::clamp<long>(std::lround((temperature - 100.0) / kTempSlope + 3972.0), 0, 4095));
        const double amps = output == 0 ? 0.0 : 0.2 + 4.8 * std::fabs(duty);
        control.Current =
            static_cast<std::int16_t>(std::clamp<long>(std::lround((amps - 12.0) / kCurrentSlope + 2047.0), 0, 4095));
        if (mode != kModeControl)
            control.State = kStateDisable;
        else if (output != 0)
            control.State = kStateControl;
        else
            control.State = stopState;
    }

    std::int16_t Limit(std::int32_t value) const {
        const std::int32_t pos = config.PositiveMax > 0 ? std::min<std::int32_t>(config.PositiveMax, 1000) : 1000;
        const std::int32_t neg =
            config.NegativeMax != 0 ? std::min<std::int32_t>(std::abs(config.NegativeMax), 1000) : 1000;
        return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -neg, pos));
    }

    void StopMotor(std::uint8_t state) {
        output = 0;
        stopState = state;
    }

    void StopPeriodic() { periodic.fill(false); }

    void Reset() {
        StopMotor(config.ZeroState ? kStateBrake : kStateFree);
        StopPeriodic();
        config = userSaved ? userConfig : DefaultConfig();
        mode = kModeConfig;
    }

    // -------------------------------------------------------------- requests

    // Which mode takes which request: status requests in every mode, setting
    // changes in configuration mode, motor commands in control mode.
    static bool Takes(std::uint8_t mode, std::uint8_t command) {
        switch (command) {
        case kDefaultLoad:
        case kConfigSet:
        case kUserConfigLoad:
        case kUserConfigSave: return mode == kModeConfig;
        case kMotorStop:
        case kMotorControl:
        case kReplyStart: return mode == kModeControl;
        default: return true;
        }
    }

    void OnFrame(std::uint8_t id, std::uint8_t length, const std::uint8_t* data, Clock::time_point now) {
        ++counters.FramesReceived;
        const std::uint8_t c = data[0];
        {
            char line[64];
            std::snprintf(line, sizeof line, "request 0x%02X, %u bytes, frame ID %u", c, length, id);
            Log(line);
        }
        if (options.Silent) return;
        if (options.ForcedError >= 0) return SendError(id, static_cast<std::uint8_t>(options.ForcedError), "forced");

        // A reply code is no request, whatever its payload.
        if (c & kReplyMask) return SendError(id, kErrSystemCommand, "a reply code is no request");
        std::uint8_t payload[QFMT_MAX_DATA] = {};
        std::memcpy(payload, data, length);
        QFMT_PARA_DATA_FORMAT req;
        QfmtInitDataFormat(&req);
        const std::int32_t rc = QfmtBytesToDataFormat(length, payload, &req);
        if (rc != QFMT_None) return SendError(id, CodecError(c, rc), "payload refused");
        if (!Takes(mode, c)) return SendError(id, kErrModeRun, "not taken in this mode");

        Update(now);
        QFMT_PARA_DATA_FORMAT r = Record(static_cast<std::uint8_t>(c | kReplyMask));
        r.Index = req.Index;
        switch (c) {
        case kTest:
            r.Test = req.Test;
            if (req.Index == 0x01) {
                blinkPeriod = req.Test.BlinkPeriod;
                Log("LED blink period " + std::to_string(static_cast<std::int16_t>(blinkPeriod)));
            }
            break;
        case kProductGet: break;
        case kErrorGet:
            r.Error = lastError;
            lastError = kErrNull;  // reading the error clears it
            break;
        case kModeGet: r.Mode = mode; break;
        case kModeSet:
            if (req.Mode != kModeConfig && req.Mode != kModeControl && req.Mode != kModeReset)
                return SendError(id, kErrModeNone, "mode cannot be selected");
            r.Mode = req.Mode;
            Reply(id, r);
            if (req.Mode == kModeReset) {
                Reset();
                Log("reset");
            } else if (req.Mode != mode) {
                if (mode == kModeControl) {  // leaving control mode stops the motor
                    StopMotor(config.ZeroState ? kStateBrake : kStateFree);
                    StopPeriodic();
                }
                if (req.Mode == kModeControl) stopState = config.ZeroState ? kStateBrake : kStateFree;
                mode = req.Mode;
            }
            Update(now);
            return;
        case kDefaultLoad: config = DefaultConfig(); break;
        case kConfigGet: break;
        case kConfigSet: {
            const ConfigField* f = FindField(req.Index);
            const std::uint32_t v = FieldValue(req.Config, *f);
            if ((f->maxCode != 0 && v > f->maxCode) || (f->nonZero && v == 0))
                return SendError(id, f->index == 0x35 ? kErrControlReplyMode : kErrConfigCommand, "value refused");
            CopyField(config, req.Config, *f);
            r.Config = config;
            break;
        }
        case kUserConfigLoad:
            if (!userSaved) return SendError(id, kErrConfigUser, "no user settings saved");
            config = userConfig;
            break;
        case kUserConfigSave:
            userConfig = config;
            userSaved = true;
            break;
        case kEncorderClear:
            position = 0.0;
            Update(now);
            break;
        case kMotorStop:
            if (req.MotorStop > 1) return SendError(id, kErrControlCommand, "stop state unknown");
            StopMotor(req.MotorStop ? kStateBrake : kStateFree);
            r.MotorStop = req.MotorStop;
            Update(now);
            if (config.ReplyMode == kReplyNone || config.ReplyMode == kReplyGetOnly) return;
            break;
        case kMotorControl:
            output = Limit(req.ControlValue);
            if (output == 0) stopState = config.ZeroState ? kStateBrake : kStateFree;
            r.ControlValue = output;  // the value applied after the duty limits
            Update(now);
            if (config.ReplyMode == kReplyNone || config.ReplyMode == kReplyGetOnly) return;
            break;
        case kControlGet: break;
        case kReplyStart: {
            const bool anyBefore = std::any_of(periodic.begin(), periodic.end(), [](bool b) { return b; });
            periodic[req.Index] = req.ReplyStart != 0;
            periodicId = id;
            r.ReplyStart = req.ReplyStart;
            if (!anyBefore && req.ReplyStart)
                nextDue = now + std::chrono::milliseconds(std::max<int>(1, config.ReplyPeriod));
            break;
        }
        default: return SendError(id, kErrSystemCommand, "command unknown");
        }
        r.Config = config;
        r.Control = control;
        Reply(id, r);
    }

    void OnByte(std::uint8_t byte, Clock::time_point now) {
        lastByte = now;
        const std::int32_t rc = QfmtCreateCommFormat(&rx, byte);
        if (rx.State == QFMT_STATE_COMPLETE) {
            const std::uint8_t id = rx.ID, length = rx.Length;
            std::uint8_t data[QFMT_MAX_DATA];
            std::memcpy(data, rx.Data, sizeof data);
            OnFrame(id, length, data, now);
        } else if (rc == QFMT_CheckSum) {
            if (!options.Silent) SendError(rx.ID, kErrUsartSum, "checksum");
        } else if (rc == QFMT_Length) {
            if (!options.Silent) SendError(rx.ID, kErrSystemSize, "frame length");
        }
    }

    // A frame begun and not finished within Config.Timeout ms is dropped with UsartTimeout.
    bool FrameStalled(Clock::time_point now) const {
        return rx.State == QFMT_STATE_INCOMPLETE && config.Timeout != 0 &&
               now - lastByte >= std::chrono::milliseconds(config.Timeout);
    }

    void Tick(Clock::time_point now) {
        if (FrameStalled(now)) {
            const std::uint8_t id = rx.Index > QFMT_INDEX_ID ? rx.ID : 0;
            QfmtInitCommFormat(&rx);
            if (!options.Silent) SendError(id, kErrUsartTimeout, "frame incomplete");
        }
        if (mode != kModeControl || std::none_of(periodic.begin(), periodic.end(), [](bool b) { return b; })) return;
        const auto period = std::chrono::milliseconds(std::max<int>(1, config.ReplyPeriod));
        if (now - nextDue > 10 * period) nextDue = now;  // fell far behind: skip, do not burst
        while (now >= nextDue) {
            Update(nextDue > lastUpdate ? nextDue : now);
            for (std::uint8_t i = 0; i < periodic.size(); ++i) {
                if (!periodic[i]) continue;
                QFMT_PARA_DATA_FORMAT r = Record(static_cast<std::uint8_t>(kControlGet | kReplyMask));
                r.Index = i;
                if (!options.Silent && Send(periodicId, r, true))
                    ++counters.PeriodicSent;
                else if (!options.Silent)
                    ++counters.PeriodicDropped;
            }
            nextDue += period;
        }
    }

    int PollTimeoutMs(Clock::time_point now) const {
        Clock::time_point until = now + std::chrono::milliseconds(200);
        if (rx.State == QFMT_STATE_INCOMPLETE && config.Timeout != 0)
            until = std::min(until, lastByte + std::chrono::milliseconds(config.Timeout));
        if (mode == kModeControl && std::any_of(periodic.begin(), periodic.end(), [](bool b) { return b; }))
            until = std::min(until, nextDue);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
        return us <= 0 ? 0 : static_cast<int>((us + 999) / 1000);
    }

    void Run() {
        std::uint8_t buffer[512];
        while (running.load()) {
            int timeout;
            bool wantOut;
            {
                std::lock_guard<std::mutex> lock(mutex);
                timeout = PollTimeoutMs(Clock::now());
                wantOut = !out.empty();
            }
            pollfd fds[2] = {{master, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0}, {wake[0], POLLIN, 0}};
            const int n = ::poll(fds, 2, timeout);
            if (n < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) break;
            std::lock_guard<std::mutex> lock(mutex);
            if (fds[0].revents & POLLIN) {
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                const auto now = Clock::now();
                for (ssize_t i = 0; i < got; ++i) OnByte(buffer[i], now);
            }
            Tick(Clock::now());
            Flush();
        }
    }
};

VirtualBoard::VirtualBoard(BoardOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    auto text = [](const std::string& s, std::uint8_t* field) {
        // Stored in reverse so that the kit shows the text as given.
        for (int i = 0; i < 4; ++i)
            field[3 - i] = static_cast<std::uint8_t>(i < static_cast<int>(s.size()) ? s[i] : ' ');
    };
    impl_->product.HardwareVersion = impl_->options.HardwareVersion;
    impl_->product.FirmwareVersion = impl_->options.FirmwareVersion;
    text(impl_->options.TypeName, impl_->product.TypeName);
    text(impl_->options.SerialNumber, impl_->product.SerialNumber);
    impl_->config = DefaultConfig();
    QfmtInitCommFormat(&impl_->rx);
    impl_->lastUpdate = Clock::now();
    impl_->Update(impl_->lastUpdate);
}

VirtualBoard::~VirtualBoard() { Stop(); }

void VirtualBoard::Start() {
    Impl& d = *impl_;
    if (d.running) return;
    d.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (d.master < 0 || ::grantpt(d.master) != 0 || ::unlockpt(d.master) != 0) {
        Stop();
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(d.master, name, sizeof name) != 0) {
        Stop();
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    d.device = name;
    // Hold the line open and raw: no echo, no line editing, no output processing.
    d.slave = ::open(name, O_RDWR | O_NOCTTY);
    termios tio{};
    if (d.slave < 0 || ::tcgetattr(d.slave, &tio) != 0) {
        Stop();
        throw std::runtime_error("cannot open " + d.device);
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(d.slave, TCSANOW, &tio);
    ::fcntl(d.master, F_SETFL, ::fcntl(d.master, F_GETFL) | O_NONBLOCK);
    if (::pipe(d.wake) != 0) {
        Stop();
        throw std::runtime_error("cannot create a pipe");
    }
    d.running = true;
    d.thread = std::thread([&d] { d.Run(); });
}

void VirtualBoard::Stop() {
    Impl& d = *impl_;
    if (d.thread.joinable()) {
        d.running = false;
        const char c = 1;
        (void)!::write(d.wake[1], &c, 1);
        d.thread.join();
    }
    d.running = false;
    for (int* fd : {&d.master, &d.slave, &d.wake[0], &d.wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

bool VirtualBoard::Running() const { return impl_->running; }

std::string VirtualBoard::DevicePath() const { return impl_->device; }

std::string VirtualBoard::PortName() const {
    const std::string& dev = impl_->device;
    return dev.rfind("/dev/", 0) == 0 ? dev.substr(5) : dev;
}

BoardCounters VirtualBoard::Counters() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->counters;
}

void VirtualBoard::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->options.Silent = silent;
}

void VirtualBoard::SetForcedError(int code) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->options.ForcedError = code;
}

std::uint8_t VirtualBoard::Mode() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->mode;
}

std::uint8_t VirtualBoard::LastError() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->lastError;
}

}  // namespace modelq::sim
