// What the dashboard server needs of a board: the facts it shows (names,
// texts, widths, ranges, units) and the operations it calls. The tool puts the
// client library's Board behind it; the server's tests put a stand-in.
#pragma once

#include <modelq/Names.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace modelq::serve {

using Clock = std::chrono::steady_clock;

// One code of a code list: its number, constant name and texts.
struct Code {
    int code = 0;
    std::string name;
    std::string ja;  // the board's display text
    std::string en;
    bool operator==(const Code&) const = default;
};

// One configuration parameter.
struct ParameterFacts {
    std::uint8_t index = 0;
    std::string name;  // constant name, e.g. "ProportionalGain"
    std::string ja;
    std::string en;
    int width = 1;  // bytes on the wire
    bool isSigned = false;
    std::int64_t min = 0;  // range of the raw value
    std::int64_t max = 0;
    std::string unit;            // of the value in units ("kHz", "%", "ms"); "" for a plain number, a factor, a code
    std::string rawUnit;         // what the raw value counts ("Hz"); "" for a plain number, a code
    double scale = 0;            // the value in units per raw step (0.001 kHz per Hz); 0: no conversion
    bool zeroIsNoLimit = false;  // a raw 0 means "no limit" (the duty limits)
    std::vector<Code> codes;     // the codes a coded parameter takes; empty for a number
};

// One control value of the periodic replies, as the samples carry it.
struct ControlFacts {
    std::uint8_t index = 0;
    std::string name;  // e.g. "Output"
    std::string ja;
    std::string en;
    std::string unit;  // unit of the sample value ("%", "A", "rpm"); "" for a code (State)
};

// The motor output's range in one control method, from the client library's table.
struct DriveRangeFacts {
    int method = 0;  // the ControlMethod code
    std::int32_t min = 0;
    std::int32_t max = 0;
    std::string unit;     // of the output in units ("%", "mA", "rpm")
    std::string rawUnit;  // what the raw output counts
    double scale = 0;     // the output in units per raw step
};

struct Facts {
    std::vector<ParameterFacts> parameters;  // in index order
    std::vector<ControlFacts> controls;      // in index order; a Sample holds one value per entry
    std::vector<Code> modes;                 // the modes a client may select
    std::vector<Code> states;                // the control states (codes of State)
    // Motor output in OpenLoop, raw (tenths of a percent); other control
    // methods take other ranges, which the board's library checks.
    std::int32_t driveMin = -1000;
    std::int32_t driveMax = 1000;
    std::string driveUnit = "%";         // of the output in units
    std::string driveRawUnit = "0.1 %";  // what the raw output counts
    double driveScale = 0.1;             // the output in units per raw step
    std::vector<DriveRangeFacts> driveRanges;  // one per ControlMethod, for a page that marks a value beyond them
};

// A switch of mode that the board's library made for an operation: settings
// change in Config mode, the motor runs in Control mode.
struct ModeChange {
    Code from;
    Code to;
    std::string command;        // the command that needed it, e.g. "ConfigSet"
    bool stoppedMotor = false;  // it left Control mode while the motor was driven
    std::string message;        // the library's text, the same through every way in
};

struct BoardInfo {
    std::string port;
    std::string typeName;
    std::string serialNumber;
    std::string hardwareVersion;
    std::string firmwareVersion;
    Code mode;
    Code error;
};

// One period of the periodic replies, values in the units of Facts::controls.
struct Sample {
    double t = 0;  // seconds since the replies started, on the board's period grid
    std::array<double, modelq::kControlValueCount> values{};
};

// A step of the motor output in the board's ControlMethod, as the board's library drives it.
struct StepSpec {
    std::int32_t target = 0;  // in the unit of the ControlMethod
    std::chrono::milliseconds before{200};
    std::chrono::milliseconds duration{1000};
};

// A captured step: its samples on the step's time and the library's metrics
// of them (NaN where the run does not show one).
struct StepCapture {
    static constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    std::vector<Sample> samples;  // t in seconds from the step
    std::string quantity;         // what the metrics measure: "speed", "current", "position"
    std::string unit;             // of it: "rpm", "mA", "counts"
    double initial = kNone;
    double final = kNone;
    double riseTime = kNone;      // 10 % to 90 %, seconds
    double overshoot = kNone;     // share of the way (0.08: 8 %)
    double settlingTime = kNone;  // into 2 % of the way, seconds from the step
    double steadyStateError = kNone;  // target - final, in `unit`; NaN in OpenLoop
    double steadyStateShare = kNone;  // the same as a share of the step
    std::vector<std::pair<std::string, std::int64_t>> settings;  // the tuning in force
};

// A board operation that failed. `kind` tells the client what to make of it.
class LinkError : public std::runtime_error {
public:
    // Argument: the board's library refused a value before sending anything.
    // Lost: the line went (hung up, unplugged); the message says why.
    enum class Kind { ErrorReply, Timeout, Port, Cancelled, Argument, Lost };
    LinkError(Kind kind, const std::string& message, std::optional<Code> code = std::nullopt)
        : std::runtime_error(message), kind_(kind), code_(std::move(code)) {}
    Kind GetKind() const { return kind_; }
    const std::optional<Code>& ErrorCode() const { return code_; }  // the board's error code of an error reply

private:
    Kind kind_;
    std::optional<Code> code_;
};

// The board. The server calls it from one thread only, except Interrupt.
// Every operation throws LinkError on failure.
class BoardLink {
public:
    virtual ~BoardLink() = default;

    virtual const Facts& GetFacts() const = 0;
    // The switches of mode that the operations made since the last call, in order.
    virtual std::vector<ModeChange> TakeModeChanges() = 0;

    virtual BoardInfo Info() = 0;
    virtual Code Mode() = 0;
    virtual Code SetMode(int mode) = 0;  // the mode the board reports after the change

    virtual std::int64_t GetParameter(std::uint8_t index) = 0;
    // Sets a parameter; returns the value the board took.
    virtual std::int64_t SetParameter(std::uint8_t index, std::int64_t value) = 0;
    // The value as text for people, e.g. "20.000 kHz", "Open loop オープンループ", "no limit 制限なし".
    virtual std::string Display(std::uint8_t index, std::int64_t value) const = 0;
    virtual void SaveUser() = 0;
    virtual void LoadUser() = 0;
    virtual void LoadDefaults() = 0;

    // Motor output in tenths of a percent; the value the board applied, or
    // nothing when the board carries motor commands out without a reply.
    virtual std::optional<std::int32_t> Drive(std::int32_t value) = 0;
    // False when the board is not in Control mode, where the motor stands: nothing was sent.
    virtual bool Stop(bool brake) = 0;

    // Periodic replies of every control value (Control mode, switched to when needed).
    // Returns a warning when the line cannot carry them, else "".
    virtual std::string StartSamples() = 0;
    virtual void StopSamples() = 0;
    // Appends the samples that arrive until `deadline`; returns earlier on
    // Interrupt. Without periodic replies it only waits.
    virtual void WaitSamples(std::vector<Sample>& out, Clock::time_point deadline) = 0;
    // Makes a running or the next WaitSamples return at once. Any thread.
    virtual void Interrupt() = 0;
    // The control values of the last sample that WaitSamples gave, as text
    // ("30.0 %", "Motor under control"), in the order of Facts::controls; empty before the first.
    virtual std::vector<std::string> LastSampleTexts() = 0;
    // A motor output as text, in the unit of the board's control method ("30.0 %").
    virtual std::string DriveText(std::int32_t value) = 0;

    // A step with the periodic replies running (StartSamples first): the
    // target held for `duration` after `before`, then the motor stopped.
    // `onSample` gets each sample as it comes, as WaitSamples would give it.
    // Interrupt ends it with LinkError Cancelled, the motor stopped.
    virtual StepCapture Step(const StepSpec& spec, const std::function<void(const Sample&)>& onSample) = 0;
    // The board's checks of such a step, before anything of it starts:
    // LinkError Argument when they refuse it.
    virtual void CheckStep(const StepSpec& spec) = 0;

    // A lost board. Why the line is gone ("hung up"), or "" while it is up;
    // reads what has arrived, so that a line without traffic shows too.
    virtual std::string LineLost() = 0;
    // Lets the port of a lost board go, so that its name can come back.
    virtual void Release() = 0;
    // One look for the lost board: by its bridge's serial number when it was
    // opened so, else on its port name. Takes it only when its type name and
    // serial number are those it had; `note` says what was found and not taken.
    struct Found {
        bool taken = false;
        std::string note;
    };
    virtual Found Reopen() = 0;
};

}  // namespace modelq::serve
