// Board side of the protocol without a line: frame receiver, request
// handling, board model (configuration, modes, user settings, the motor and
// its control loops) and periodic replies, on the clock that the caller
// gives.
// The board writes its codes and its parameter table out again on purpose:
// as the independent far end of the tests it must not share the kit's own
// tables (internal/tables), so that a fault in those shows against it.
#include "modelq/sim/BoardModel.hpp"

#include <qfmt.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
    // Bit that marks a reply: request 0x11 is answered with 0x91. OnFrame refuses a request that
    // has it set, which covers 0xFF too.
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
    kErrControlTempOver = 0xB3,
    kErrControlReplyMode = 0xB5,
    kErrControlReplyStart = 0xB6,
    kErrModeNone = 0xC0,
    kErrModeRun = 0xC2
};

// Control states.
enum : std::uint8_t { kStateDisable = 0, kStateFree = 1, kStateBrake = 2, kStateControl = 3, kStateTempOver = 4 };

// Reply modes in control mode.
enum : std::uint8_t { kReplyNone = 0, kReplyEcho = 1, kReplyGetOnly = 2, kReplyPeriodic = 3 };

// One configuration parameter: where it lives in the record and which values the board takes.
struct ConfigField {
    std::uint8_t index;
    std::size_t offset;
    std::size_t size;
    std::uint32_t maxCode;  // largest valid code for code-list fields, 0 = any value
    // FieldValue hands every field over as an unsigned number, so one comparison with 0 serves 1-,
    // 2- and 4-byte periods alike.
    bool nonZero;           // a period that must not be 0
};

// Offset and size come from the library's record itself, so a row stays right if the layout of
// QFMT_PARA_CONFIG_PARAM changes.
#define MQ_FIELD(name, idx, maxc, nz) \
  { idx, offsetof(QFMT_PARA_CONFIG_PARAM, name), sizeof(QFMT_PARA_CONFIG_PARAM::name), maxc, nz }
// The array size must match the rows: one row too many does not compile, one too few leaves a
// zeroed entry at the end. FindField takes the first match, so each index may appear once.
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

// Returns a pointer into the static table, or null for an index without a row, such as 0x03.
const ConfigField* FindField(std::uint8_t index) {
    for (const auto& f : kConfigFields)
        if (f.index == index) return &f;
    return nullptr;
}

// Widens a field to 32 bits for the range check in kConfigSet. A negative 16-bit value -1 comes
// out as 65535, which does not disturb the test for 0. A size other than 1 or 2 is read as 4
// bytes.
std::uint32_t FieldValue(const QFMT_PARA_CONFIG_PARAM& cfg, const ConfigField& f) {
    const auto* p = reinterpret_cast<const unsigned char*>(&cfg) + f.offset;
    std::uint32_t v = 0;
    if (f.size == 1)
        v = *p;
    else if (f.size == 2) {
        std::uint16_t x;
        // Copying the bytes avoids reading through a pointer of the wrong type or alignment.
        std::memcpy(&x, p, 2);
        v = x;
    } else
        std::memcpy(&v, p, 4);
    return v;
}

// Copies one field and leaves its neighbours alone. A kConfigSet request carries one parameter,
// and the rest of its record holds initial values that must not overwrite the board's settings.
void CopyField(QFMT_PARA_CONFIG_PARAM& dst, const QFMT_PARA_CONFIG_PARAM& src, const ConfigField& f) {
    std::memcpy(reinterpret_cast<unsigned char*>(&dst) + f.offset,
                reinterpret_cast<const unsigned char*>(&src) + f.offset, f.size);
}

// The defaults are whatever the library's initialiser puts into Config; the parameter table above
// holds limits, not defaults.
QFMT_PARA_CONFIG_PARAM DefaultConfig() {
    QFMT_PARA_DATA_FORMAT d;
    QfmtInitDataFormat(&d);
    return d.Config;
}

// Error code for a payload that the codec refuses, by the command's group
// (0x0_ system, 0x1_ setting, 0x2_ control).
std::uint8_t CodecError(std::uint8_t command, std::int32_t rc) {
    // For example, 0x21 >> 4 is 2, so a bad index in that command gives 0xB2. QFMT_Value maps to
    // one code whatever the group, and a result not named here counts as a size error.
    const std::uint8_t group = command >> 4;
    if (rc == QFMT_Value) return kErrControlReplyStart;
    if (rc == QFMT_Command) return group == 1 ? kErrConfigCommand : group == 2 ? kErrControlCommand : kErrSystemCommand;
    if (rc == QFMT_Index) return group == 1 ? kErrConfigIndex : group == 2 ? kErrControlIndex : kErrSystemIndex;
    return group == 1 ? kErrConfigSize : group == 2 ? kErrControlSize : kErrSystemSize;
}

constexpr double kTempSlope = 0.040272614622057;  // degrees C per step of the temperature reading
constexpr double kCurrentSlope = 24.0 / 4095.0;   // amperes per step of the current reading

// The board's time: motor steps of 100 µs, control periods and periodic
// replies on its milliseconds.
constexpr std::int64_t kStepsPerMs = 10;
constexpr auto kStep = std::chrono::microseconds(100);
constexpr std::int64_t kMostStepsBehind = 1000 * kStepsPerMs;  // a second; beyond it time is skipped

// Control methods.
enum : std::uint8_t { kOpenLoop = 0, kCurrent = 1, kVelocity = 2, kPosition = 3 };

// Each closed loop turns its error e (mA, rpm or counts) into the duty in
// tenths of a percent:
//   u = Sp P e + Si I sum(e T) - Sd D (y - y') / T
// with the gains P, I, D as value / 1024, T the ControlPeriod in ms, y the
// measured value and y' that of the period before (the derivative acts on
// the measurement, so a new target gives no kick). The integral holds while
// the output is at a limit in its direction; in Position it acts only while
// the rotor turns slower than kPositionIntegralSpeed counts per ms, near
// standstill, where it takes up friction and load without winding up over a
// long move.
struct LoopScale {
    double p, i, d;
};
constexpr LoopScale kCurrentScale{0.03, 1.0, 0.03};   // per mA
constexpr LoopScale kVelocityScale{0.5, 0.5, 0.5};    // per rpm
constexpr LoopScale kPositionScale{0.1, 0.005, 1.0};  // per count
constexpr double kPositionIntegralSpeed = 10;  // counts per ms: 150 rpm
// Limit for periodic replies. Send allows 16 times as much for the others, so unread periodic
// traffic cannot crowd out the answer to a request.
constexpr std::size_t kMaxQueued = 64 * 1024;  // bytes waiting for the reader

}  // namespace

struct BoardModel::State {
    BoardOptions options;

    // Receiver.
    QFMT_PARA_COMM_FORMAT rx{};
    // Start of the stall timeout; it matters only while a frame is incomplete.
    Clock::time_point lastByte{};

    // Board state.
    QFMT_PARA_PRODUCT_INFO product{};
    QFMT_PARA_CONFIG_PARAM config{};
    // Valid only while userSaved is true. It lives in this object, so it survives a reset request
    // but not a new BoardModel.
    QFMT_PARA_CONFIG_PARAM userConfig{};
    bool userSaved = false;
    // Holds kModeConfig or kModeControl and no other value: a reset is carried out at once and
    // ends in configuration mode.
    std::uint8_t mode = kModeConfig;
    // Set by each error reply and cleared when kErrorGet reads it.
    std::uint8_t lastError = kErrNull;
    std::uint16_t blinkPeriod = 0;

    // Motor and its control.
    Motor motor;
    std::optional<Noise> noise;
    Clock::time_point origin{};  // the board's time of step 0
    std::int64_t step = 0;       // steps run
    std::int64_t eventsAt = -1;  // the step whose millisecond events are done
    std::int16_t output = 0;     // duty applied, tenths of a percent
    std::int16_t command = 0;    // OpenLoop: the duty asked for (cut while over temperature)
    std::int32_t target = 0;     // closed loops: the target
    bool loopRunning = false;
    bool overTemperature = false;
    double integral = 0;  // tenths of a percent
    double lastMeasured = 0;
    bool hasLastMeasured = false;
    std::int64_t tickCount = 0;  // encoder count at the last control period, before any clear
    std::int32_t relative = 0;
    std::int64_t countOffset = 0;  // the count at the last EncorderClear
    std::uint8_t stopState = kStateFree;
    QFMT_PARA_CONTROL_PARAM control{};

    // Periodic replies.
    std::array<bool, 6> periodic{};
    std::uint8_t periodicId = 0;
    std::int64_t nextDue = 0;  // step

    std::vector<std::uint8_t> out;
    BoardCounters counters;

    void Log(const std::string& line) {
        // The callback is optional, and calling an empty std::function would throw.
        if (options.Log) options.Log(line);
    }

    // ---------------------------------------------------------------- output

    // Appends one frame to the output queue; false when the queue is full.
    bool Send(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& reply, bool droppable) {
        QFMT_PARA_COMM_FORMAT frame;
        QfmtInitCommFormat(&frame);
        std::uint32_t n = 0;
        // A record that the codec cannot encode also returns false, with nothing queued.
        if (QfmtDataFormatToBytes(reply, &n, frame.Data) != QFMT_None) return false;
        frame.ID = id;
        frame.Length = static_cast<std::uint8_t>(n);
        std::uint8_t bytes[QFMT_MAX_FRAME];
        std::uint32_t size = 0;
        if (QfmtCreateCommBytes(&frame, &size, bytes) != QFMT_None) return false;
        // The size is checked before the insert, so a frame goes in whole or not at all. A part of
        // one would break the framing for the reader.
        if (out.size() + size > (droppable ? kMaxQueued : 16 * kMaxQueued)) return false;
        out.insert(out.end(), bytes, bytes + size);
        return true;
    }

    QFMT_PARA_DATA_FORMAT Record(std::uint8_t code) {
        Readings();
        QFMT_PARA_DATA_FORMAT r;
        QfmtInitDataFormat(&r);
        r.Command = code;
        r.Product = product;
        r.Config = config;
        r.Control = control;
        return r;
    }

    void SendError(std::uint8_t id, std::uint8_t code, const char* why) {
        // Kept even when the reply finds no room in the queue, so a later kErrorGet still reports
        // it.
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

    // A reply that finds the queue full is dropped and not counted.
    void Reply(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& r) {
        if (Send(id, r, false)) ++counters.RepliesSent;
    }

    // ----------------------------------------------------------- motor model

    explicit State(BoardOptions o) : options(std::move(o)), motor(options.Motor) {
        if (options.NoiseSeed) noise.emplace(*options.NoiseSeed);
    }

    double EncoderNoise() { return noise ? noise->Normal() * motor.Parameters().encoderNoise : 0.0; }
    double CurrentNoise() { return noise ? noise->Normal() * motor.Parameters().currentNoise : 0.0; }

    // The encoder's count, before any clear (what its counter holds).
    std::int64_t RawCount() { return static_cast<std::int64_t>(std::floor(motor.Counts() + EncoderNoise())); }
    // The absolute count as the board reports it: since the last clear, wrapping at 32 bits.
    std::int32_t Absolute(std::int64_t raw) const {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(raw - countOffset)));
    }
    // The current sensor: signed in the loop, a magnitude in the reading.
    double MeasuredAmps() { return motor.Current() + CurrentNoise(); }

    std::uint8_t ControlState() const {
        if (mode != kModeControl) return kStateDisable;
        if (overTemperature) return kStateTempOver;
        if (config.ControlMethod == kOpenLoop ? command != 0 : loopRunning) return kStateControl;
        return stopState;
    }

    void Readings() {
        control.State = ControlState();
        control.Output = output;
        control.Temperature = static_cast<std::uint16_t>(
            std::clamp<long>(std::lround((motor.Temperature() - 100.0) / kTempSlope + 3972.0), 0, 4095));
        const double amps = std::fabs(MeasuredAmps());
        control.Current =
            static_cast<std::int16_t>(std::clamp<long>(std::lround((amps - 12.0) / kCurrentSlope + 2047.0), 0, 4095));
        control.Absolute = Absolute(RawCount());
        control.Relative = relative;
    }

    Motor::Bridge BridgeNow() const {
        if (mode != kModeControl || overTemperature) return Motor::Bridge::Free;
        if (output != 0) return Motor::Bridge::Driven;
        return stopState == kStateBrake ? Motor::Bridge::Brake : Motor::Bridge::Free;
    }

    // Output limits in tenths of a percent: PositiveMax for the plus side, the
    // magnitude of NegativeMax for the minus side, 0 for none but the full 1000.
    std::int32_t HighLimit() const {
        return config.PositiveMax > 0 ? std::min<std::int32_t>(config.PositiveMax, 1000) : 1000;
    }
    std::int32_t LowLimit() const {
        return config.NegativeMax != 0 ? -std::min<std::int32_t>(std::abs(config.NegativeMax), 1000) : -1000;
    }
    std::int16_t Limit(std::int32_t value) const {
        return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, LowLimit(), HighLimit()));
    }

    void ResetLoop() {
        integral = 0;
        hasLastMeasured = false;
    }

    // One period of the closed loop.
    void RunLoop() {
        const double period = std::max<int>(1, config.ControlPeriod);
        double measured = 0, error = 0;
        LoopScale scale{};
        switch (config.ControlMethod) {
        case kCurrent:
            scale = kCurrentScale;
            measured = MeasuredAmps() * 1000.0;
            error = target - measured;
            break;
        case kVelocity:
            scale = kVelocityScale;
            measured = relative * (60000.0 / Motor::kCountsPerRevolution) / period;
            error = target - measured;
            break;
        default: {
            scale = kPositionScale;
            const std::int32_t count = Absolute(tickCount);
            measured = count;
            error = static_cast<double>(static_cast<std::int64_t>(target) - count);
            break;
        }
        }
        if (!hasLastMeasured) lastMeasured = measured;
        const double p = config.ProportionalGain / 1024.0, i = config.IntegralGain / 1024.0,
                     d = config.DerivativeGain / 1024.0;
        const double high = HighLimit(), low = LowLimit();
        const double proportional = scale.p * p * error;
        const double derivative = -scale.d * d * (measured - lastMeasured) / period;
        lastMeasured = measured;
        hasLastMeasured = true;
        double step = scale.i * i * error * period;
        if (config.ControlMethod == kPosition && std::abs(relative) > kPositionIntegralSpeed * period) step = 0;
        const double before = proportional + integral + step + derivative;
        if (!((before > high && step > 0) || (before < low && step < 0))) integral += step;
        integral = std::clamp(integral, low, high);
        const double u = std::clamp(proportional + integral + derivative, low, high);
        output = static_cast<std::int16_t>(std::lround(u));
    }

    void ControlPeriod() {
        const std::int64_t raw = RawCount();
        relative = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(raw - tickCount)));
        tickCount = raw;
        if (mode == kModeControl && loopRunning && !overTemperature && config.ControlMethod != kOpenLoop) RunLoop();
    }

    // The temperature protection: output cut above the limit until the
    // temperature is the hysteresis below it.
    void WatchTemperature() {
        const MotorParameters& m = motor.Parameters();
        if (!overTemperature && motor.Temperature() > m.temperatureLimit) {
            overTemperature = true;
            output = 0;
            ResetLoop();
            lastError = kErrControlTempOver;
            Log("over temperature: output cut");
        } else if (overTemperature && motor.Temperature() <= m.temperatureLimit - m.temperatureHysteresis) {
            overTemperature = false;
            if (config.ControlMethod == kOpenLoop) output = command;
            Log("temperature back below the limit");
        }
    }

    void SendPeriodic() {
        for (std::uint8_t i = 0; i < periodic.size(); ++i) {
            if (!periodic[i]) continue;
            QFMT_PARA_DATA_FORMAT r = Record(static_cast<std::uint8_t>(kControlGet | kReplyMask));
            r.Index = i;
            if (!options.Silent && Send(periodicId, r, true))
                ++counters.PeriodicSent;
            else if (!options.Silent)
                ++counters.PeriodicDropped;
        }
    }

    bool AnyPeriodic() const {
        return std::any_of(periodic.begin(), periodic.end(), [](bool b) { return b; });
    }
    std::int64_t PeriodSteps() const { return std::max<int>(1, config.ReplyPeriod) * kStepsPerMs; }

    // What is due at a millisecond of the board: the temperature watch, the
    // control period, the periodic replies (which show the period's output).
    void Millisecond() {
        WatchTemperature();
        const std::int64_t ms = step / kStepsPerMs;
        if (ms % std::max<int>(1, config.ControlPeriod) == 0) ControlPeriod();
        if (mode == kModeControl && AnyPeriodic() && step >= nextDue) {
            SendPeriodic();
            nextDue += PeriodSteps();
        }
    }

    std::int64_t StepsAt(Clock::time_point now) const {
        return std::chrono::duration_cast<std::chrono::microseconds>(now - origin).count() / kStep.count();
    }

    // Runs the board up to `now`, step by step, with the events of each
    // millisecond in their order.
    void Advance(Clock::time_point now) {
        std::int64_t until = StepsAt(now);
        if (until - step > kMostStepsBehind) {
            // Skip whole milliseconds, so the board's milliseconds stay where they were.
            const std::int64_t skip = (until - step - kMostStepsBehind) / kStepsPerMs * kStepsPerMs;
            origin += skip * kStep;
            until -= skip;
        }
        // A reader that fell more than 10 periods behind gets the latest period, not a burst.
        if (mode == kModeControl && AnyPeriodic() && until - nextDue > 10 * PeriodSteps()) {
            const std::int64_t latest = until / kStepsPerMs * kStepsPerMs;
            counters.PeriodsSkipped += static_cast<std::uint64_t>((latest - nextDue) / PeriodSteps());
            nextDue = latest;
        }
        for (;;) {
            if (step % kStepsPerMs == 0 && eventsAt != step) {
                eventsAt = step;
                Millisecond();
            }
            if (step >= until) break;
            motor.Step(BridgeNow(), output / 1000.0);
            ++step;
        }
    }

    // The motor stops: no loop, no output, the bridge in `state` (free or brake).
    void StopMotor(std::uint8_t state) {
        output = 0;
        command = 0;
        loopRunning = false;
        ResetLoop();
        stopState = state;
    }

    std::uint8_t ZeroState() const { return config.ZeroState ? kStateBrake : kStateFree; }

    // nextDue may stay stale, because the next kReplyStart finds no slot on and sets it anew.
    void StopPeriodic() { periodic.fill(false); }

    void Reset() {
        StopMotor(ZeroState());
        StopPeriodic();
        config = userSaved ? userConfig : DefaultConfig();
        mode = kModeConfig;
    }

    // MotorControl: OpenLoop takes the duty at once, within the limits; a
    // closed loop takes the target for its next period. Returns the value
    // that the reply carries.
    std::int32_t Drive(std::int32_t value) {
        if (config.ControlMethod == kOpenLoop) {
            command = Limit(value);
            output = overTemperature ? 0 : command;
            if (command == 0) stopState = ZeroState();
            return command;
        }
        if (!loopRunning) ResetLoop();
        loopRunning = true;
        target = value;
        stopState = ZeroState();
        return value;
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

    void OnFrame(std::uint8_t id, std::uint8_t length, const std::uint8_t* data) {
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
                    StopMotor(ZeroState());
                    StopPeriodic();
                }
                if (req.Mode == kModeControl) StopMotor(ZeroState());
                mode = req.Mode;
            }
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
            countOffset = RawCount();
            Readings();
            break;
        case kMotorStop:
            if (req.MotorStop > 1) return SendError(id, kErrControlCommand, "stop state unknown");
            StopMotor(req.MotorStop ? kStateBrake : kStateFree);
            r.MotorStop = req.MotorStop;
            Readings();
            if (config.ReplyMode == kReplyNone || config.ReplyMode == kReplyGetOnly) return;
            break;
        case kMotorControl:
            r.ControlValue = Drive(req.ControlValue);
            Readings();
            if (config.ReplyMode == kReplyNone || config.ReplyMode == kReplyGetOnly) return;
            break;
        case kControlGet: break;
        case kReplyStart: {
            const bool anyBefore = AnyPeriodic();
            periodic[req.Index] = req.ReplyStart != 0;
            periodicId = id;
            r.ReplyStart = req.ReplyStart;
            // The first one period on, at a millisecond of the board.
            if (!anyBefore && req.ReplyStart)
                nextDue = (step + kStepsPerMs - 1) / kStepsPerMs * kStepsPerMs + PeriodSteps();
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
            OnFrame(id, length, data);
        } else if (rc == QFMT_CheckSum) {
            if (!options.Silent) SendError(rx.ID, kErrUsartSum, "checksum");
        } else if (rc == QFMT_Length) {
            if (!options.Silent) SendError(rx.ID, kErrSystemSize, "frame length");
        }
    }

    // A frame begun and not finished within Config.Timeout ms is dropped with UsartTimeout.
    bool FrameStalled(Clock::time_point now) const {
        // A Timeout of 0 turns the check off and lets an unfinished frame wait without limit.
        return rx.State == QFMT_STATE_INCOMPLETE && config.Timeout != 0 &&
               now - lastByte >= std::chrono::milliseconds(config.Timeout);
    }

    void Tick(Clock::time_point now) {
        if (FrameStalled(now)) {
            const std::uint8_t id = rx.Index > QFMT_INDEX_ID ? rx.ID : 0;
            QfmtInitCommFormat(&rx);
            if (!options.Silent) SendError(id, kErrUsartTimeout, "frame incomplete");
        }
        Advance(now);
    }

    int PollTimeoutMs(Clock::time_point now) const {
        Clock::time_point until = now + std::chrono::milliseconds(200);
        if (rx.State == QFMT_STATE_INCOMPLETE && config.Timeout != 0)
            until = std::min(until, lastByte + std::chrono::milliseconds(config.Timeout));
        if (mode == kModeControl && AnyPeriodic())
            until = std::min(until, origin + std::chrono::duration_cast<Clock::duration>(nextDue * kStep));
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
        return us <= 0 ? 0 : static_cast<int>((us + 999) / 1000);
    }
};
BoardModel::BoardModel(BoardOptions options, Clock::time_point now)
    : state_(std::make_unique<State>(std::move(options))) {
    State& d = *state_;
    auto text = [](const std::string& s, std::uint8_t* field) {
        // Stored in reverse so that the kit shows the text as given.
        for (int i = 0; i < 4; ++i)
            field[3 - i] = static_cast<std::uint8_t>(i < static_cast<int>(s.size()) ? s[i] : ' ');
    };
    d.product.HardwareVersion = d.options.HardwareVersion;
    d.product.FirmwareVersion = d.options.FirmwareVersion;
    text(d.options.TypeName, d.product.TypeName);
    text(d.options.SerialNumber, d.product.SerialNumber);
    d.config = DefaultConfig();
    QfmtInitCommFormat(&d.rx);
    d.origin = now;
    d.Advance(now);
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
BoardModel::~BoardModel() = default;

void BoardModel::Receive(const std::uint8_t* bytes, std::size_t count, Clock::time_point now) {
    state_->Advance(now);  // what was due before these bytes comes first
    for (std::size_t i = 0; i < count; ++i) state_->OnByte(bytes[i], now);
}

void BoardModel::Tick(Clock::time_point now) { state_->Tick(now); }

int BoardModel::PollTimeoutMs(Clock::time_point now) const { return state_->PollTimeoutMs(now); }

// This is the live queue, which the next Receive or Tick may extend, so iterators into it should
// not be kept across those calls.
std::vector<std::uint8_t>& BoardModel::Output() { return state_->out; }

const BoardCounters& BoardModel::Counters() const { return state_->counters; }

// Acts from the next frame on; the periodic schedule keeps advancing while silent, without sending
// or counting.
void BoardModel::SetSilent(bool silent) { state_->options.Silent = silent; }

void BoardModel::SetForcedError(int code) { state_->options.ForcedError = code; }

std::uint8_t BoardModel::Mode() const { return state_->mode; }

// Leaves the error in place, unlike a kErrorGet request.
std::uint8_t BoardModel::LastError() const { return state_->lastError; }

}  // namespace modelq::sim
