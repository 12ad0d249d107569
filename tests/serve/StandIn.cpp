/*
 * Plays the board in memory: operations check for an injected failure, change the mode, parameters
 * or output, and leave a line in a call log that tests read back. The server's calls and the
 * test's controls may come from different threads, so the changing state is guarded by mutex_, and
 * changed_ wakes those who wait for a call, an interrupt or a hang-up. Commands for the other mode
 * pass through SwitchFor, which also queues a notice for TakeModeChanges. Samples are not made by
 * a thread of their own: WaitSamples works out from the clock how many are due. Step is built on
 * these same operations, so its reads, drive and stop appear in the log too.
 */
#include "StandIn.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <modelq/Step.hpp>
#include <modelq/serve/ClientLink.hpp>

namespace modelq::serve::test {
namespace {

const Code kConfig{2, "Config", "設定モード", "Configuration mode"};
const Code kControl{3, "Control", "制御モード", "Control mode"};
const Code kReset{1, "Reset", "リセットモード", "Reset mode"};

ParameterFacts Number(std::uint8_t index, const char* name, int width, bool isSigned, const char* unit = "",
                      double scale = 0) {
    ParameterFacts p;
    p.index = index;
    p.name = name;
    p.ja = std::string(name) + "（日本語）";
    p.en = name;
    p.width = width;
    p.isSigned = isSigned;
    // The limits follow from the width in bytes: a signed width of 2 gives -32768 to 32767, an
    // unsigned width of 1 gives 0 to 255. The shifts are done in 64 bits, so an unsigned width
    // must stay below 8.
    p.min = isSigned ? -(std::int64_t{1} << (8 * width - 1)) : 0;
    p.max = isSigned ? (std::int64_t{1} << (8 * width - 1)) - 1 : (std::int64_t{1} << (8 * width)) - 1;
    p.unit = unit;
    p.scale = scale;
    return p;
}

}  // namespace

// facts_ is filled here and not changed afterwards, which is why other methods read it without
// taking mutex_.
StandIn::StandIn() {
    ParameterFacts method = Number(0x30, "ControlMethod", 1, false);
    method.codes = {{0, "OpenLoop", "オープンループ", "Open loop"},
                    {1, "Current", "電流制御", "Current control"},
                    {2, "Velocity", "速度制御", "Speed control"},
                    {3, "Position", "位置制御", "Position control"}};
    ParameterFacts positive = Number(0x22, "PositiveMax", 2, true, "%", 0.1);
    ParameterFacts negative = Number(0x23, "NegativeMax", 2, true, "%", 0.1);
    positive.zeroIsNoLimit = negative.zeroIsNoLimit = true;
    facts_.parameters = {positive,
                         negative,
                         method,
                         Number(0x31, "ControlPeriod", 2, false, "ms", 1),
                         Number(0x32, "ProportionalGain", 2, false, "", 1.0 / 1024),
                         Number(0x33, "IntegralGain", 2, false, "", 1.0 / 1024),
                         Number(0x34, "DerivativeGain", 2, false, "", 1.0 / 1024),
                         Number(0x36, "ReplyPeriod", 2, false, "ms", 1)};
    const char* controls[][2] = {{"State", ""},    {"Output", "%"},   {"Temperature", "°C"},
                                 {"Current", "A"}, {"Absolute", "°"}, {"Relative", "rpm"}};
    // The position in this table is the control's index, and WaitSamples fills Sample::values in
    // the same order. Reordering the rows means reordering the values there and the values[5] that
    // Step reads as speed.
    for (std::uint8_t i = 0; i < 6; ++i)
        facts_.controls.push_back(
            {i, controls[i][0], std::string(controls[i][0]) + "（日本語）", controls[i][0], controls[i][1]});
    facts_.modes = {kReset, kConfig, kControl};
    facts_.states = {{0, "MotorDisable", "モータディセーブル", "Motor disabled"},
                     {3, "MotorControl", "モータ制御", "Motor under control"}};
    // Every listed parameter gets an entry, since GetParameter uses at(), which throws
    // std::out_of_range for an index without one.
    for (const ParameterFacts& p : facts_.parameters) parameters_[p.index] = 0;
    parameters_[0x31] = 1;
    parameters_[0x32] = 1024;
    parameters_[0x36] = 1;
}

// Takes mutex_ itself, and the mutex is not recursive, so a caller must not hold it. Methods that
// already hold the lock push to calls_ directly instead.
void StandIn::Note(const std::string& call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    changed_.notify_all();
}

void StandIn::SwitchFor(int mode, const char* command) {
    if (mode_ == mode) return;
    const Code from = mode_ == 3 ? kControl : kConfig;
    const Code to = mode == 3 ? kControl : kConfig;
    // Worked out before output_ is cleared below; afterwards it would be false in every case and
    // the notice would lose its remark about the motor.
    const bool stops = mode_ == 3 && output_ != 0;
    calls_.push_back("SetMode " + std::to_string(mode));
    if (mode_ == 3) {
        output_ = 0;
        sampling_ = false;
    }
    mode_ = mode;
    changes_.push_back({from, to, command, stops,
                        "switched the board from " + from.name + " to " + to.name + " mode for " + command +
                            (stops ? "; leaving Control mode stops the motor" : "")});
}

std::vector<ModeChange> StandIn::TakeModeChanges() {
    std::lock_guard lock(mutex_);
    // Leaves the queue empty, so each switch is handed over once. Only switches made by SwitchFor
    // are queued; an explicit SetMode is not.
    return std::exchange(changes_, {});
}

// Check comes first, so a refused setting neither switches the mode nor enters the log. From
// Control mode, writing 2048 to parameter 0x32 logs "SetMode 2" and then "SetParameter 50 2048",
// with the index in decimal.
void StandIn::Setting(const std::string& call) {
    Check();
    {
        std::lock_guard lock(mutex_);
        SwitchFor(2, "ConfigSet");
        calls_.push_back(call);
    }
    changed_.notify_all();
}

// A hang-up outranks a time-out, and a time-out outranks an error reply. Locks mutex_ itself, so
// it must be called before the caller takes the lock.
void StandIn::Check() {
    std::lock_guard lock(mutex_);
    if (hungUp_) throw LinkError(LinkError::Kind::Lost, "hung up");
    if (failTimeout_) throw LinkError(LinkError::Kind::Timeout, "no reply within 500 ms");
    if (failReply_) throw LinkError(LinkError::Kind::ErrorReply, "the board refused: " + failReply_->name, failReply_);
}

// The failure stays in force for all later checks until the next FailWith; passing nullopt with no
// time-out clears both kinds.
void StandIn::FailWith(std::optional<Code> errorReply, bool timeout) {
    std::lock_guard lock(mutex_);
    failReply_ = std::move(errorReply);
    failTimeout_ = timeout;
}

BoardInfo StandIn::Info() {
    // Logged before Check, so an attempt that fails is still on record. Mode, SetMode and
    // GetParameter do the same, while Drive, Stop and the settings log nothing when Check throws.
    Note("Info");
    Check();
    std::lock_guard lock(mutex_);
    return {"pts/99",
            "KR/T",
            "0001",
            "1.0.0",
            "1.3.0",
            mode_ == 3 ? kControl : kConfig,
            {0, "Null", "エラー無し", "No error"}};
}

Code StandIn::Mode() {
    Note("Mode");
    Check();
    std::lock_guard lock(mutex_);
    return mode_ == 3 ? kControl : kConfig;
}

Code StandIn::SetMode(int mode) {
    if (mode < 1 || mode > 3)
        throw LinkError(LinkError::Kind::Argument, "mode " + std::to_string(mode) + " cannot be chosen");
    Note("SetMode " + std::to_string(mode));
    Check();
    std::lock_guard lock(mutex_);
    if (mode_ == 3 && mode != 3) {
        output_ = 0;
        sampling_ = false;
    }
    // Reset is answered but not kept: SetMode(1) returns kReset, and the next Mode() reports
    // Config. mode_ therefore holds only 2 or 3, which the two-way choices between kControl and
    // kConfig rely on.
    mode_ = mode == 1 ? 2 : mode;
    return mode == 1 ? kReset : mode == 3 ? kControl : kConfig;
}

std::int64_t StandIn::GetParameter(std::uint8_t index) {
    Note("GetParameter " + std::to_string(index));
    Check();
    std::unique_lock lock(mutex_);
    // A board that takes its time to answer; nothing else wakes this wait.
    changed_.wait_for(lock, readDelay_, [] { return false; });
    // The wait above gives up the mutex, so other calls go on during a slow read, and the value
    // returned is the one held when the delay ends.
    return parameters_.at(index);
}

void StandIn::SlowReads(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    readDelay_ = delay;
}

std::int64_t StandIn::SetParameter(std::uint8_t index, std::int64_t value) {
    // The library's checks, before anything reaches the board.
    for (const ParameterFacts& p : facts_.parameters) {
        if (p.index != index) continue;
        const bool coded = !p.codes.empty();
        const bool known = std::any_of(p.codes.begin(), p.codes.end(), [&](const Code& c) { return c.code == value; });
        // A coded parameter must match one of its codes as well as fit its width: 4 fits the one
        // byte of ControlMethod but is refused, as its codes end at 3. The throw comes before
        // Setting, so nothing is logged and the mode stays.
        if (value < p.min || value > p.max || (coded && !known))
            throw LinkError(LinkError::Kind::Argument, std::to_string(value) + " is out of range for " + p.name);
    }
    Setting("SetParameter " + std::to_string(index) + " " + std::to_string(value));
    std::lock_guard lock(mutex_);
    return parameters_[index] = value;
}

std::string StandIn::Display(std::uint8_t index, std::int64_t value) const {
    return std::to_string(value) + " (" + std::to_string(index) + ")";
}

std::optional<std::int32_t> StandIn::Drive(std::int32_t value) {
    // The library's check, before anything reaches the board.
    if (value < facts_.driveMin || value > facts_.driveMax)
        throw LinkError(LinkError::Kind::Argument, "drive value " + std::to_string(value) + " is out of range");
    Check();
    {
        std::lock_guard lock(mutex_);
        SwitchFor(3, "MotorControl");
        calls_.push_back("Drive " + std::to_string(value));
        // Set under the same lock as the log entry, so a test woken by WaitForCall("Drive")
        // already sees the new output.
        output_ = value;
    }
    changed_.notify_all();
    return value;
}

bool StandIn::Stop(bool brake) {
    Check();
    {
        std::lock_guard lock(mutex_);
        if (mode_ != 3) return false;  // the motor stands: nothing sent
        output_ = 0;
    }
    // Written down once done, so that a test that waits for it sees the motor stopped.
    Note(brake ? "Stop brake" : "Stop free");
    return true;
}

std::string StandIn::StartSamples() {
    Check();
    std::lock_guard lock(mutex_);
    SwitchFor(3, "ReplyStart");
    calls_.push_back("StartSamples");
    sampling_ = true;
    samplingSince_ = Clock::now();
    // Restarts the sample count together with its time base; WaitSamples compares the two, so they
    // must be reset as a pair.
    emitted_ = 0;
    return "";
}

void StandIn::StopSamples() {
    Note("StopSamples");
    std::lock_guard lock(mutex_);
    sampling_ = false;
}

void StandIn::WaitSamples(std::vector<Sample>& out, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // An Interrupt that came before this wait ends it at once, as the flag stays set until it is
    // consumed below. FailWith has no effect here, because only the hang-up is tested. After an
    // interrupt, samples already due are still delivered.
    changed_.wait_until(lock, deadline, [&] { return interrupted_ || hungUp_; });
    interrupted_ = false;
    if (hungUp_) throw LinkError(LinkError::Kind::Lost, "hung up");
    if (!sampling_) return;
    // Whole milliseconds since StartSamples. With 7.4 ms gone and 5 samples emitted, due is 7 and
    // the loop adds those at 0.006 and 0.007 s. All samples of one batch carry the output of this
    // moment, not of their own time.
    const auto due = static_cast<std::uint64_t>((Clock::now() - samplingSince_) / std::chrono::milliseconds(1));
    for (; emitted_ < due; ++emitted_) {
        Sample s;
        s.t = static_cast<double>(emitted_ + 1) * 0.001;
        // An output of 300 gives 30.0 for Output and 900.0 for Relative; Step uses the same factor
        // of 3 for its expected final speed.
        s.values = {output_ != 0 ? 3.0 : 1.0, output_ / 10.0, 25.0, output_ != 0 ? 1.0 : 0.0, 0.0, output_ * 3.0};
        out.push_back(s);
    }
}

// Does not start the samples itself: unless StartSamples ran before, WaitSamples adds nothing and
// the capture stays empty.
StepCapture StandIn::Step(const StepSpec& spec, const std::function<void(const Sample&)>& onSample) {
    StepCapture c;
    c.quantity = "speed";
    c.unit = "rpm";
    for (const char* name : {"ControlMethod", "ProportionalGain"}) {
        for (const ParameterFacts& p : facts_.parameters)
            if (p.name == name) c.settings.emplace_back(p.name, GetParameter(p.index));
    }
    {
        std::lock_guard lock(mutex_);
        stepping_ = true;
        stepCancelled_ = false;
    }
    const auto start = Clock::now();
    const auto stepAt = start + spec.before;
    const auto end = stepAt + spec.duration;
    bool driven = false;
    std::uint64_t mark = 0;  // the last sample before the step
    std::vector<double> t, speed;
    for (;;) {
        std::vector<Sample> got;
        // Waits at most 5 ms at a time, and less when the drive or the end is nearer, so neither
        // is overslept by a whole slice.
        WaitSamples(got, std::min(Clock::now() + std::chrono::milliseconds(5), driven ? end : stepAt));
        {
            std::lock_guard lock(mutex_);
            // Interrupt sets this flag besides waking the wait, which tells a cancelled step from
            // a wait that merely ended. The motor is stopped by hand because Stop would lock
            // mutex_ again.
            if (stepCancelled_) {
                stepping_ = stepCancelled_ = false;
                output_ = 0;
                calls_.push_back("Stop free");
                throw LinkError(LinkError::Kind::Cancelled, "interrupted");
            }
        }
        for (const Sample& s : got) {
            onSample(s);
            // Rounded, since s.t * 1000 may land just below the whole number. This batch was taken
            // before the drive below, so mark ends as the last sample with the old output.
            if (!driven) mark = static_cast<std::uint64_t>(std::lround(s.t * 1000));
            c.samples.push_back(s);
        }
        const auto now = Clock::now();
        if (!driven && now >= stepAt) {
            Drive(spec.target);
            driven = true;
        } else if (driven && now >= end) {
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        stepping_ = false;
    }
    Stop(false);
    // On the step's time: 0 is the first sample after the drive.
    for (Sample& s : c.samples) {
        // With mark at 200, the sample taken at 0.201 s moves to 0 and the one at 0.200 s to
        // -0.001.
        s.t -= static_cast<double>(mark + 1) * 0.001;
        t.push_back(s.t);
        speed.push_back(s.values[5]);
    }
    SetMetrics(c, MeasureStep(t, speed, spec.target * 3.0));
    return c;
}

std::vector<std::string> StandIn::LastSampleTexts() {
    std::lock_guard lock(mutex_);
    if (emitted_ == 0) return {};
    std::vector<std::string> out;
    for (const ControlFacts& c : facts_.controls) out.push_back(c.name + " text");
    return out;
}

void StandIn::Interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        // Only a running Step is cancelled; otherwise the interrupt just ends one WaitSamples.
        if (stepping_) stepCancelled_ = true;
    }
    changed_.notify_all();
}

std::vector<std::string> StandIn::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> StandIn::Changes() const {
    // Takes no lock here, as Calls() locks and returns a copy.
    std::vector<std::string> out;
    for (const std::string& c : Calls())
        if (c != "Info" && c != "Mode" && c.rfind("GetParameter", 0) != 0) out.push_back(c);
    return out;
}

void StandIn::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Looks through the whole log, so a call made before the wait counts as well; use ClearCalls first
// to wait for a new one. "Drive 30" also matches "Drive 300".
bool StandIn::WaitForCall(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::any_of(calls_.begin(), calls_.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    });
}

std::int32_t StandIn::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

void StandIn::HangUp() {
    {
        std::lock_guard lock(mutex_);
        hungUp_ = true;
        // Forgets any earlier Return, so a test must call Return after HangUp for Reopen to find a
        // board.
        back_ = Back::Nothing;
        sampling_ = false;
    }
    changed_.notify_all();
}

void StandIn::Return(Back back) {
    std::lock_guard lock(mutex_);
    back_ = back;
}

std::string StandIn::LineLost() {
    std::lock_guard lock(mutex_);
    return hungUp_ ? "hung up" : "";
}

void StandIn::Release() { Note("Release"); }

BoardLink::Found StandIn::Reopen() {
    std::lock_guard lock(mutex_);
    switch (back_) {
    case Back::Nothing: return {};
    case Back::Another: return {false, "pts/99 has board KR/T serial 0002, not the lost KR/T serial 0001: not taken"};
    case Back::Same: break;
    }
    // Only the line comes back: mode, parameters and output are as before the loss, but HangUp
    // ended the samples, so they need a new StartSamples. In the other two cases hungUp_ stays set
    // and Check keeps throwing Lost.
    hungUp_ = false;
    return {true, ""};
}

}  // namespace modelq::serve::test
