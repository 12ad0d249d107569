// The open-loop board model as it was before the motor model: every
// MotorControl duty turned into 200 counts per ms at full duty, the current
// and the temperature straight from the duty. Kept only as the baseline of
// sim_bench (modelq-sim-openloop), which compares modelq-sim's CPU time with
// it in the same run. Not built into anything else.
// Board side of the protocol without a line: frame receiver, request
// handling, board model (configuration, modes, user settings, motor) and
// periodic replies, on the clock that the caller gives.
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
    // A reply carries its request's code with this bit set, so 0x21 is answered with 0xA1.
    // kErrorReply has the bit set too, which lets OnFrame turn away both kinds of reply code with
    // one test.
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
    // Because 0 switches the check off, a field whose only valid code is 0 cannot be described
    // this way.
    std::uint32_t maxCode;  // largest valid code for code-list fields, 0 = any value
    bool nonZero;           // a period that must not be 0
};

// Offset and size are taken from the codec's struct, so the table follows its layout, while the
// index and the limits are written by hand.
#define MQ_FIELD(name, idx, maxc, nz) \
  { idx, offsetof(QFMT_PARA_CONFIG_PARAM, name), sizeof(QFMT_PARA_CONFIG_PARAM::name), maxc, nz }
// The array length is fixed at 21, so a further entry does not compile until the length is raised
// with it.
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

// Linear search by protocol index, which is not the position in the table: 0x10 is the fourth
// entry. An index without an entry gives nullptr.
const ConfigField* FindField(std::uint8_t index) {
    for (const auto& f : kConfigFields)
        if (f.index == index) return &f;
    return nullptr;
}

// Reads the raw bits of one field, widened without sign: a 16-bit -1 comes back as 65535. Any size
// other than 1 or 2 is read as 4 bytes, so a table entry must have one of these three sizes.
// memcpy is used because a typed read through the byte pointer would break the aliasing rules.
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

// Copies just the bytes of this one field, so that setting one parameter from a request leaves all
// the other settings in dst as they were.
void CopyField(QFMT_PARA_CONFIG_PARAM& dst, const QFMT_PARA_CONFIG_PARAM& src, const ConfigField& f) {
    std::memcpy(reinterpret_cast<unsigned char*>(&dst) + f.offset,
                reinterpret_cast<const unsigned char*>(&src) + f.offset, f.size);
}

// The defaults are whatever the codec puts into a freshly initialised record; the board holds no
// default values of its own.
QFMT_PARA_CONFIG_PARAM DefaultConfig() {
    QFMT_PARA_DATA_FORMAT d;
    QfmtInitDataFormat(&d);
    return d.Config;
}

// Error code for a payload that the codec refuses, by the command's group
// (0x0_ system, 0x1_ setting, 0x2_ control).
std::uint8_t CodecError(std::uint8_t command, std::int32_t rc) {
    // The high four bits select the group: 0x12 gives 1 (setting), 0x21 gives 2 (control), and
    // everything else is reported as system. A result code that is not value, command or index
    // ends up as the group's size error.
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
// Time constant of the approach to the target: after 5000 ms at full duty from 25 degrees, the
// model is at about 47 of the final 60.
constexpr double kThermalTauMs = 5000.0;
// Degrees per count of the raw temperature reading; Update divides by it to turn degrees into
// counts.
constexpr double kTempSlope = 0.040272614622057;
constexpr double kCurrentSlope = 24.0 / 4095.0;
constexpr std::size_t kMaxQueued = 64 * 1024;  // bytes waiting for the reader

}  // namespace

struct BoardModel::State {
    BoardOptions options;

    // Receiver.
    QFMT_PARA_COMM_FORMAT rx{};
    Clock::time_point lastByte{};

    // Board state.
    QFMT_PARA_PRODUCT_INFO product{};
    // The settings in force. They differ from userConfig until a save or load request copies one
    // to the other.
    QFMT_PARA_CONFIG_PARAM config{};
    QFMT_PARA_CONFIG_PARAM userConfig{};
    bool userSaved = false;
    std::uint8_t mode = kModeConfig;
    std::uint8_t lastError = kErrNull;
    std::uint16_t blinkPeriod = 0;

    // Motor model.
    Clock::time_point lastUpdate{};
    // Kept as a fraction so that short steps at low duty add up instead of being rounded away;
    // only the copy in control.Absolute is rounded.
    double position = 0.0;    // encoder counts, fractional
    std::int16_t output = 0;  // tenths of a percent
    std::uint8_t stopState = kStateFree;
    double temperature = kAmbientDegC;
    // Snapshot that goes into the replies. It is rewritten by Update, so a change to output, mode
    // or position shows in it only after the next Update.
    QFMT_PARA_CONTROL_PARAM control{};

    // Periodic replies.
    std::array<bool, 6> periodic{};
    // Frame ID for all periodic replies, taken from the latest ReplyStart request, whether that
    // one started or stopped a value.
    std::uint8_t periodicId = 0;
    // One due time shared by all six values, so those that are switched on go out together in each
    // round.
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
        // Periodic replies stop at 64 KiB of waiting bytes, answers and errors only at 1 MiB, so a
        // slow reader loses periodic samples long before it loses an answer. The size is checked
        // before anything is appended, so the queue never holds part of a frame.
        if (out.size() + size > (droppable ? kMaxQueued : 16 * kMaxQueued)) return false;
        out.insert(out.end(), bytes, bytes + size);
        return true;
    }

    // Builds a reply from the current state without advancing the motor model, so a caller that
    // wants fresh control values must call Update first.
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
        // Stored before the send, so the error can still be asked for with an ErrorGet request
        // when the queue had no room for this reply.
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

    // ----------------------------------------------------------- motor model

    void Update(Clock::time_point now) {
        // Time since the previous call, in ms. The step is integrated with the duty held in
        // output, so a caller must run Update up to the present before it changes output;
        // otherwise the new duty would count for time already gone by.
        const double dt = std::chrono::duration<double, std::milli>(now - lastUpdate).count();
        lastUpdate = now;
        const double duty = output / 1000.0;
        const double speed = duty * kCountsPerMsAtFullDuty;  // counts per ms
        if (dt > 0) {
            position += speed * dt;
            const double target = kAmbientDegC + kHeatingDegC * std::fabs(duty);
            // Exact solution for a constant duty, so the result does not depend on how the time is
            // cut into steps: two steps of 50 ms give the same as one of 100 ms.
            temperature = target + (temperature - target) * std::exp(-dt / kThermalTauMs);
        }
        // Keep the count within 32 bits the way a hardware counter wraps.
        if (position > 2147483647.0 || position < -2147483648.0)
            position = static_cast<double>(static_cast<std::int32_t>(static_cast<std::int64_t>(position)));
        // position was brought back into the 32-bit range just above, which this cast needs:
        // 2147483650, for example, has become -2147483646.
        control.Absolute = static_cast<std::int32_t>(std::llround(position));
        // Counts moved in one control period at the present speed, not the difference from the
        // last reply: at half duty, 100 counts per ms, a ControlPeriod of 10 gives 1000.
        control.Relative = static_cast<std::int32_t>(std::llround(speed * std::max<int>(1, config.ControlPeriod)));
        control.Output = output;
        // Raw 12-bit reading, with 3972 standing for 100 degrees: 25 degrees gives 2110 and the 60
        // degrees reached at full duty gives 2979.
        control.Temperature = static_cast<std::uint16_t>(
            std::clamp<long>(std::lround((temperature - 100.0) / kTempSlope + 3972.0), 0, 4095));
        const double amps = output == 0 ? 0.0 : 0.2 + 4.8 * std::fabs(duty);
        // Raw reading with 2047 standing for 12 A: full duty, 5 A, gives 853. With the motor off
        // the result falls just below zero and the clamp makes it 0.
        control.Current =
            static_cast<std::int16_t>(std::clamp<long>(std::lround((amps - 12.0) / kCurrentSlope + 2047.0), 0, 4095));
        // The mode takes precedence over the motor: outside control mode the state is Disable,
        // whatever stopState holds.
        if (mode != kModeControl)
            control.State = kStateDisable;
        else if (output != 0)
            control.State = kStateControl;
        else
            control.State = stopState;
    }

    // Bounds a duty in tenths of a percent by the two settings, where 0 means no limit of its own,
    // that is 1000. With PositiveMax 300 and NegativeMax 0, a request of 500 becomes 300 and one
    // of -2000 becomes -1000. The sign of NegativeMax does not matter.
    std::int16_t Limit(std::int32_t value) const {
        const std::int32_t pos = config.PositiveMax > 0 ? std::min<std::int32_t>(config.PositiveMax, 1000) : 1000;
        const std::int32_t neg =
            config.NegativeMax != 0 ? std::min<std::int32_t>(std::abs(config.NegativeMax), 1000) : 1000;
        return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -neg, pos));
    }

    // Does not refresh control; the request handlers call Update afterwards so that the stopped
    // state shows in it.
    void StopMotor(std::uint8_t state) {
        output = 0;
        stopState = state;
    }

    void StopPeriodic() { periodic.fill(false); }

    void Reset() {
        // Must come before config is replaced: the stop state follows the ZeroState that was in
        // force until the reset, not the one loaded below.
        StopMotor(config.ZeroState ? kStateBrake : kStateFree);
        StopPeriodic();
        // Saved user settings survive a reset and are taken up again, while unsaved changes are
        // lost. Position, temperature and the last error are left alone.
        config = userSaved ? userConfig : DefaultConfig();
        mode = kModeConfig;
    }

    // -------------------------------------------------------------- requests

    // Which mode takes which request: status requests in every mode, setting
    // changes in configuration mode, motor commands in control mode.
    static bool Takes(std::uint8_t mode, std::uint8_t command) {
        // ModeSet falls under the default, so the board can be asked to change mode from whichever
        // mode it is in.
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
        // Counted before the Silent and ForcedError checks, so the counter shows that frames
        // arrive even when the board does not answer them.
        ++counters.FramesReceived;
        const std::uint8_t c = data[0];
        {
            char line[64];
            std::snprintf(line, sizeof line, "request 0x%02X, %u bytes, frame ID %u", c, length, id);
            Log(line);
        }
        // A silent board does not carry the request out either: mode, settings and motor stay as
        // they are.
        if (options.Silent) return;
        // Any value from 0 up takes the place of normal handling, and the request has no effect; a
        // negative value switches this off.
        if (options.ForcedError >= 0) return SendError(id, static_cast<std::uint8_t>(options.ForcedError), "forced");

        // A reply code is no request, whatever its payload.
        if (c & kReplyMask) return SendError(id, kErrSystemCommand, "a reply code is no request");
        std::uint8_t payload[QFMT_MAX_DATA] = {};
        std::memcpy(payload, data, length);
        QFMT_PARA_DATA_FORMAT req;
        QfmtInitDataFormat(&req);
        const std::int32_t rc = QfmtBytesToDataFormat(length, payload, &req);
        if (rc != QFMT_None) return SendError(id, CodecError(c, rc), "payload refused");
        // Checked after the payload, so a malformed request is reported as such even in a mode
        // that would not take it.
        if (!Takes(mode, c)) return SendError(id, kErrModeRun, "not taken in this mode");

        // Brings the model up to now under the old duty, before the switch below can change it.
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
            // Sent before the change takes place, so the answer still carries the old settings and
            // is queued ahead of anything the new mode sends. A request for the present mode is
            // answered as well. After a reset request the answer says Reset, although the board
            // ends up in configuration mode.
            Reply(id, r);
            if (req.Mode == kModeReset) {
                Reset();
                Log("reset");
            } else if (req.Mode != mode) {
                if (mode == kModeControl) {  // leaving control mode stops the motor
                    StopMotor(config.ZeroState ? kStateBrake : kStateFree);
                    StopPeriodic();
                }
                // Sets the idle state from the present ZeroState, which may have been changed in
                // configuration mode since the motor last stopped.
                if (req.Mode == kModeControl) stopState = config.ZeroState ? kStateBrake : kStateFree;
                mode = req.Mode;
            }
            // Refreshes control.State for the new mode. No time has passed since the Update above,
            // so position and temperature do not move.
            Update(now);
            return;
        case kDefaultLoad: config = DefaultConfig(); break;
        case kConfigGet: break;
        case kConfigSet: {
            const ConfigField* f = FindField(req.Index);
            const std::uint32_t v = FieldValue(req.Config, *f);
            // A code list accepts 0 up to its maxCode: SystemClock, with 1, takes 0 and 1 and
            // refuses 2. The check comes before the copy, so a refused value leaves config
            // unchanged.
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
            // Carries the cleared position over into control, which the reply is filled from; the
            // time step is zero, so the motor does not move on.
            Update(now);
            break;
        case kMotorStop:
            if (req.MotorStop > 1) return SendError(id, kErrControlCommand, "stop state unknown");
            StopMotor(req.MotorStop ? kStateBrake : kStateFree);
            r.MotorStop = req.MotorStop;
            Update(now);
            // ReplyMode silences only the answers to MotorStop and MotorControl. The command has
            // already taken effect here, and refused ones are still answered with an error.
            if (config.ReplyMode == kReplyNone || config.ReplyMode == kReplyGetOnly) return;
            break;
        case kMotorControl:
            output = Limit(req.ControlValue);
            // The limited value decides, so a duty that the limits cut to 0 also leaves the motor
            // in the ZeroState stop state.
            if (output == 0) stopState = config.ZeroState ? kStateBrake : kStateFree;
            r.ControlValue = output;  // the value applied after the duty limits
            Update(now);
            if (config.ReplyMode == kReplyNone || config.ReplyMode == kReplyGetOnly) return;
            break;
        case kControlGet: break;
        case kReplyStart: {
            // Taken before the flag changes: only the first value to be started sets the due time,
            // one ReplyPeriod from now. Values started later join the running rhythm without
            // shifting it.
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
        // r was filled before the switch, so settings and control values changed there have to be
        // copied in again.
        r.Config = config;
        r.Control = control;
        Reply(id, r);
    }

    void OnByte(std::uint8_t byte, Clock::time_point now) {
        // Every byte restarts the timeout, so it measures the gap since the last byte and not the
        // length of the whole frame.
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
        // A Timeout of 0 means that an unfinished frame is kept waiting without limit.
        return rx.State == QFMT_STATE_INCOMPLETE && config.Timeout != 0 &&
               now - lastByte >= std::chrono::milliseconds(config.Timeout);
    }

    void Tick(Clock::time_point now) {
        if (FrameStalled(now)) {
            // The ID counts only once the receiver has got past that position; before that the
            // error goes to ID 0. It must be read before the next line clears the receiver.
            const std::uint8_t id = rx.Index > QFMT_INDEX_ID ? rx.ID : 0;
            QfmtInitCommFormat(&rx);
            if (!options.Silent) SendError(id, kErrUsartTimeout, "frame incomplete");
        }
        if (mode != kModeControl || std::none_of(periodic.begin(), periodic.end(), [](bool b) { return b; })) return;
        const auto period = std::chrono::milliseconds(std::max<int>(1, config.ReplyPeriod));
        // With a period of 10 ms, being 35 ms late still sends all four rounds that are due, while
        // being more than 100 ms late sends a single one and restarts the rhythm from now.
        if (now - nextDue > 10 * period) nextDue = now;  // fell far behind: skip, do not burst
        while (now >= nextDue) {
            // Each late round is computed for the moment it was due, so its samples stay evenly
            // spaced. If a request has already moved the model past that moment, now is used,
            // since the model must not step back in time.
            Update(nextDue > lastUpdate ? nextDue : now);
            for (std::uint8_t i = 0; i < periodic.size(); ++i) {
                if (!periodic[i]) continue;
                QFMT_PARA_DATA_FORMAT r = Record(static_cast<std::uint8_t>(kControlGet | kReplyMask));
                r.Index = i;
                // While silent, neither counter changes, but the model and the due time keep
                // advancing, so no backlog has built up when the board speaks again.
                if (!options.Silent && Send(periodicId, r, true))
                    ++counters.PeriodicSent;
                else if (!options.Silent)
                    ++counters.PeriodicDropped;
            }
            // Added to the due time rather than to now, so a late call does not shift the rhythm.
            nextDue += period;
        }
    }

    int PollTimeoutMs(Clock::time_point now) const {
        // Upper bound on the wait; a running frame timeout or the next periodic round can only
        // shorten it.
        Clock::time_point until = now + std::chrono::milliseconds(200);
        if (rx.State == QFMT_STATE_INCOMPLETE && config.Timeout != 0)
            until = std::min(until, lastByte + std::chrono::milliseconds(config.Timeout));
        if (mode == kModeControl && std::any_of(periodic.begin(), periodic.end(), [](bool b) { return b; }))
            until = std::min(until, nextDue);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
        // Rounded up to whole ms: 1500 us gives 2. Rounding down would wake the caller before the
        // deadline and, in the last millisecond, give 0 again and again.
        return us <= 0 ? 0 : static_cast<int>((us + 999) / 1000);
    }
};
BoardModel::BoardModel(BoardOptions options, Clock::time_point now) : state_(std::make_unique<State>()) {
    State& d = *state_;
    d.options = std::move(options);
    // Puts exactly four characters into the field: "AB" is padded with two blanks and stored as
    // two blanks, B, A. Anything after the fourth character is cut off.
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
    // Must be set before the first Update, which would otherwise take the time since the clock's
    // epoch as its step. That call then only fills control with the values at rest.
    d.lastUpdate = now;
    d.Update(now);
}

BoardModel::~BoardModel() = default;

void BoardModel::Receive(const std::uint8_t* bytes, std::size_t count, Clock::time_point now) {
    // All bytes of one call get the same time, so the timeout sees no gaps within a block.
    for (std::size_t i = 0; i < count; ++i) state_->OnByte(bytes[i], now);
}

void BoardModel::Tick(Clock::time_point now) { state_->Tick(now); }

int BoardModel::PollTimeoutMs(Clock::time_point now) const { return state_->PollTimeoutMs(now); }

// Gives out the queue itself. Nothing in the model removes bytes from it, so the caller has to
// erase what it has sent; what stays counts towards the limits in Send.
std::vector<std::uint8_t>& BoardModel::Output() { return state_->out; }

const BoardCounters& BoardModel::Counters() const { return state_->counters; }

void BoardModel::SetSilent(bool silent) { state_->options.Silent = silent; }

void BoardModel::SetForcedError(int code) { state_->options.ForcedError = code; }

std::uint8_t BoardModel::Mode() const { return state_->mode; }

// Only looks at the code, whereas an ErrorGet request also clears it.
std::uint8_t BoardModel::LastError() const { return state_->lastError; }

}  // namespace modelq::sim
