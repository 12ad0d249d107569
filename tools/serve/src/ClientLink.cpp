/*
 * Carries out the server's board operations on a modelq::Board and turns the library's codes, raw
 * values and exceptions into the server's types. The constructor copies the parameter tables into
 * the facts and notes how to open the board again. StartSamples fixes the time base and the scale;
 * after it, samples from WaitSamples and from a running Step both pass through Take and Convert.
 * The mutex guards the interrupt flags and the mode changes, while the sampling state has no lock
 * and belongs to the board's thread. After a loss, Release closes the port and Reopen puts a new
 * connection into the same Board object.
 */
#include "modelq/serve/ClientLink.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace modelq::serve {
namespace {

serve::Code ToCode(const modelq::Code& c) {
    return {c.code, std::string(c.name), std::string(c.japanese), std::string(c.english)};
}

template <class Enum>
serve::Code CodeOf(Enum code) {
    // A code that the library's table lacks keeps its number and gets empty texts, so an unknown
    // mode or error from the board still reaches the client.
    if (const modelq::Code* c = modelq::Find(code)) return ToCode(*c);
    return {static_cast<int>(code), "", "", ""};
}

std::vector<serve::Code> ToCodes(modelq::CodeList list) {
    std::vector<serve::Code> out;
    for (const modelq::Code& c : list) out.push_back(ToCode(c));
    return out;
}

const modelq::Parameter& ConfigParameter(std::uint8_t index) {
    const modelq::Parameter* p = modelq::FindParameter(modelq::ConfigParameters(), index);
    // A LinkError is none of the library's exceptions, so it passes through Translate unchanged.
    // Callers look the parameter up as an argument of the board call, so an unknown index ends the
    // operation before the board is asked.
    if (p == nullptr) throw LinkError(LinkError::Kind::Argument, "no parameter with index " + std::to_string(index));
    return *p;
}

// The board's library's failures as the server's.
template <class F>
auto Translate(F fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const modelq::BoardError& e) {
        throw LinkError(LinkError::Kind::ErrorReply, e.what(),
                        serve::Code{static_cast<int>(e.Code()), std::string(e.Name()), std::string(e.Japanese()),
                                    std::string(e.English())});
    } catch (const modelq::TimeoutError& e) {
        throw LinkError(LinkError::Kind::Timeout, e.what());
    } catch (const modelq::PortError& e) {
        throw LinkError(LinkError::Kind::Port, e.what());
    } catch (const modelq::Cancelled& e) {
        throw LinkError(LinkError::Kind::Cancelled, e.what());
    } catch (const modelq::ArgumentError& e) {
        throw LinkError(LinkError::Kind::Argument, e.what());
    } catch (const modelq::Error& e) {
        // Handlers are tried in order, so the general one has to stay last: further up it would
        // take the cases of those below it. A library failure with no handler of its own counts as
        // one of the port.
        throw LinkError(LinkError::Kind::Port, e.what());
    }
}

}  // namespace

// A port error on a line that is gone is the lost board.
template <class F>
auto ClientLink::Translate(F fn) -> decltype(fn()) {
    // Two layers: the inner one sorts out port errors, the outer one turns what is left into
    // LinkErrors. The Lost error thrown inside matches no handler of the outer layer and goes
    // through as it is.
    return serve::Translate([&]() -> decltype(fn()) {
        try {
            return fn();
        } catch (const modelq::PortError& e) {
            // With the line still up this is an ordinary port error, which the outer layer reports
            // as Kind::Port. Otherwise the reason is also kept, for LineLost to give later.
            if (board_.Connected()) throw;
            lostWhy_ = std::string(modelq::ToString(e.Why()));
            throw LinkError(LinkError::Kind::Lost, lostWhy_);
        }
    });
}

ClientLink::ClientLink(modelq::Board& board, std::int32_t pulsesPerRevolution)
    : board_(board), pulses_(pulsesPerRevolution) {
    // Either the bridge or the port name is set, never both; Reopen words its notes by the same
    // choice.
    reopen_.bridge = board_.Bridge();
    if (reopen_.bridge.empty()) reopen_.port = board_.Port();
    reopen_.baudRate = board_.BaudRate();
    reopen_.timeout = board_.Timeout();
    for (const modelq::Parameter& p : modelq::ConfigParameters()) {
        ParameterFacts f;
        f.index = p.index;
        f.name = p.name;
        f.ja = p.japanese;
        f.en = p.english;
        f.width = p.width;
        f.isSigned = p.isSigned;
        f.min = p.min;
        f.max = p.max;
        f.codes = ToCodes(p.codes);
        f.unit = p.shownUnit;
        f.rawUnit = p.rawUnit;
        f.scale = p.scale;
        f.zeroIsNoLimit = p.zeroIsNoLimit;
        facts_.parameters.push_back(std::move(f));
    }
    for (const modelq::Parameter& p : modelq::ControlParameters())
        facts_.controls.push_back(
            {p.index, std::string(p.name), std::string(p.japanese), std::string(p.english), std::string(p.shownUnit)});
    for (modelq::Mode m : modelq::SelectableModes()) facts_.modes.push_back(CodeOf(m));
    facts_.states = ToCodes(modelq::ControlStateCodes());
    const modelq::DriveRange& duty = *modelq::FindDriveRange(modelq::ControlMethod::OpenLoop);
    facts_.driveMin = duty.min;
    facts_.driveMax = duty.max;
    facts_.driveUnit = duty.shownUnit;
    facts_.driveRawUnit = duty.rawUnit;
    facts_.driveScale = duty.scale;
    for (const ParameterFacts& p : facts_.parameters) {
        if (p.name != "ControlMethod") continue;
        // One range per code of ControlMethod, in the order of the codes. A method for which the
        // library has no range gets no entry, so an entry is found by its `method`, not by its
        // position.
        for (const serve::Code& method : p.codes) {
            const modelq::DriveRange* r = modelq::FindDriveRange(static_cast<modelq::ControlMethod>(method.code));
            if (r)
                facts_.driveRanges.push_back(
                    {method.code, r->min, r->max, std::string(r->shownUnit), std::string(r->rawUnit), r->scale});
        }
    }
    // The board opened again after a loss keeps the policy and announces its switches here too.
    reopen_.modePolicy = board_.GetModePolicy();
    // The hook is kept in the reopening options as well as set on the present board, so a board
    // opened by Reopen reports to the same list. It holds `this`, which ties it to the life of the
    // link.
    reopen_.onModeSwitch = [this](const modelq::ModeSwitch& s) {
        std::lock_guard lock(mutex_);
        changes_.push_back({CodeOf(s.from), CodeOf(s.to), modelq::NameOf(s.command), s.stopsMotor, s.message});
    };
    board_.SetModeSwitchHook(reopen_.onModeSwitch);
}

// The board outlives the link, and its hook points into the link: left in place, the next switch
// of mode would write to a destroyed object.
ClientLink::~ClientLink() { board_.SetModeSwitchHook({}); }

std::vector<ModeChange> ClientLink::TakeModeChanges() {
    std::lock_guard lock(mutex_);
    // Hands the list over and leaves an empty one, so each change is reported once.
    return std::exchange(changes_, {});
}

BoardInfo ClientLink::Info() {
    return Translate([&] {
        const modelq::ProductInfo p = board_.ReadProductInfo();
        BoardInfo info;
        info.port = board_.Port();
        info.typeName = p.typeName;
        info.serialNumber = p.serialNumber;
        info.hardwareVersion = p.hardwareText;
        info.firmwareVersion = p.firmwareText;
        // Kept before the mode and the error are read: if one of those reads fails, Reopen still
        // knows which board to look for.
        identity_.emplace(p.typeName, p.serialNumber);
        info.mode = CodeOf(board_.ReadMode());
        info.error = CodeOf(board_.ReadError());
        return info;
    });
}

serve::Code ClientLink::Mode() {
    return Translate([&] { return CodeOf(board_.ReadMode()); });
}

serve::Code ClientLink::SetMode(int mode) {
    return Translate([&] { return CodeOf(board_.SetMode(static_cast<modelq::Mode>(mode))); });
}

std::int64_t ClientLink::GetParameter(std::uint8_t index) {
    return Translate([&] { return board_.ReadParameter(ConfigParameter(index)); });
}

std::int64_t ClientLink::SetParameter(std::uint8_t index, std::int64_t value) {
    return Translate([&] {
        const std::int64_t now = board_.WriteParameter(ConfigParameter(index), value);
        // DriveText words outputs by this method, so it follows the value that the board took, not
        // the one asked for.
        if (index == static_cast<std::uint8_t>(modelq::ConfigParameterIndex::ControlMethod))
            method_ = static_cast<modelq::ControlMethod>(now);
        return now;
    });
}

std::string ClientLink::Display(std::uint8_t index, std::int64_t value) const {
    const modelq::Parameter& p = ConfigParameter(index);
    const std::string en = modelq::FormatValue(p, value, modelq::Language::English);
    const std::string ja = modelq::FormatValue(p, value, modelq::Language::Japanese);
    // Text that is the same in both languages, such as a plain number with its unit, is given
    // once.
    return en == ja ? en : en + " " + ja;
}

std::vector<std::string> ClientLink::LastSampleTexts() {
    std::vector<std::string> out;
    if (!last_) return out;
    // A value that the last sample did not carry gives an empty string instead of being left out,
    // so the positions still match Facts::controls.
    for (const modelq::Parameter& p : modelq::ControlParameters())
        out.push_back(last_->Has(static_cast<modelq::ControlParameterIndex>(p.index))
                          ? modelq::FormatValue(p, modelq::ValueOf(p, last_->values), modelq::Language::English, scale_)
                          : std::string());
    return out;
}

std::string ClientLink::DriveText(std::int32_t value) {
    // In the unit of the method the board was last known to be set to; this asks the board nothing.
    return modelq::FormatDrive(method_, value);
}

void ClientLink::SaveUser() {
    Translate([&] { board_.SaveUserConfig(); });
}

void ClientLink::LoadUser() {
    Translate([&] { board_.LoadUserConfig(); });
}

void ClientLink::LoadDefaults() {
    Translate([&] { board_.LoadDefaults(); });
}

std::optional<std::int32_t> ClientLink::Drive(std::int32_t value) {
    return Translate([&] {
        const auto applied = board_.Drive(value);
        method_ = board_.DriveLimits().method;  // known to the library since the drive's check
        return applied;
    });
}

bool ClientLink::Stop(bool brake) {
    return Translate([&] { return board_.Stop(brake); });
}

std::string ClientLink::StartSamples() {
    return Translate([&] {
        const std::int64_t interval = board_.ReadParameter("ControlPeriod");
        // Samples of an earlier run are not this one's.
        std::vector<modelq::Sample> stale;
        // A wait of zero takes only what has already arrived. It has to come before StartPeriodic:
        // an old sample reaching Take after the reset would set the time base from the earlier
        // run.
        board_.WaitSamples(stale, std::numeric_limits<std::size_t>::max(), std::chrono::milliseconds(0));
        base_.reset();
        last_.reset();
        // An interval below 1 counts as 1, so the scale never holds a period of zero.
        scale_ = modelq::Scale{pulses_, static_cast<std::int32_t>(std::max<std::int64_t>(1, interval))};
        // StartPeriodic reads ReplyPeriod, the samples' period, and says what it is.
        const modelq::LineLoad load = board_.StartPeriodic(modelq::kAllControlValues);
        // Milliseconds to seconds: a period of 5 gives 0.005. Take multiplies by this for the
        // sample times, and Step turns it back.
        periodS_ = static_cast<double>(load.periodMs) / 1000.0;
        return load.warning;
    });
}

void ClientLink::StopSamples() {
    Translate([&] { board_.StopPeriodic(); });
}

void ClientLink::Take(const modelq::Sample& s, std::vector<Sample>& out) {
    Sample sample;
    // The base lies one before the first sample, so that sample falls on one period, not on zero.
    // With a period of 0.005 s, the sequence numbers 41, 42 and 44 give 0.005, 0.010 and 0.020: a
    // lost sample leaves a gap and does not shift the later ones.
    if (!base_) base_ = s.sequence - 1;
    last_ = s;
    // On the board's grid: the n-th period since the start.
    sample.t = static_cast<double>(s.sequence - *base_) * periodS_;
    Convert(s, sample);
    out.push_back(sample);
}

void ClientLink::Convert(const modelq::Sample& s, Sample& sample) const {
    for (const modelq::Parameter& p : modelq::ControlParameters()) {
        // NaN marks a value that the sample did not carry; a zero would look like a measurement.
        double v = std::numeric_limits<double>::quiet_NaN();
        if (s.Has(static_cast<modelq::ControlParameterIndex>(p.index))) {
            const std::int64_t raw = modelq::ValueOf(p, s.values);
            const auto q = modelq::InUnits(p, raw, scale_);
            // A value without a conversion, for which InUnits returns nothing, goes out as its raw
            // number.
            v = q ? q->value : static_cast<double>(raw);
        }
        // Values are stored by parameter index, not by place in the table; the test keeps an index
        // beyond the fixed array from writing past its end.
        if (p.index < sample.values.size()) sample.values[p.index] = v;
    }
}

void ClientLink::WaitSamples(std::vector<Sample>& out, Clock::time_point deadline) {
    // The frames wait in the port's buffers meanwhile: one read for many
    // samples costs less than a wake-up for each.
    {
        // The lock ends with this block, before the board is read, so Interrupt need not wait for
        // that read.
        std::unique_lock lock(mutex_);
        // The flag is tested before sleeping as well as after each wake-up: an Interrupt that came
        // before this call ends the wait at once, and a spurious wake-up does not.
        interrupt_.wait_until(lock, deadline, [&] { return interrupted_; });
        // Clearing the flag uses the interrupt up, so that it ends one wait and not the next one
        // too.
        interrupted_ = false;
    }
    // Then all that came, in one draining call that waits for nothing.
    Translate([&] {
        // The buffer is a member because clear() keeps its memory, which saves an allocation on
        // each round.
        taken_.clear();
        board_.WaitSamples(taken_, std::numeric_limits<std::size_t>::max(), std::chrono::milliseconds(0));
        for (const modelq::Sample& s : taken_) Take(s, out);
    });
}

void ClientLink::Interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        // The board itself is interrupted only while a Step runs; at other times the flag alone
        // ends the wait. Testing and calling under the lock keeps this from falling after the
        // clean-up at the end of Step, where it would be left for a later operation.
        if (stepping_) board_.Interrupt();
    }
    interrupt_.notify_all();
}

namespace {
modelq::StepOptions StepOptionsOf(const StepSpec& spec) {
    modelq::StepOptions o;
    o.target = spec.target;
    o.before = spec.before;
    o.duration = spec.duration;
    return o;
}
}  // namespace

void SetMetrics(StepCapture& c, const modelq::StepMetrics& m) {
    c.initial = m.initial;
    c.final = m.final;
    c.riseTime = m.riseTime;
    c.overshoot = m.overshoot;
    c.settlingTime = m.settlingTime;
    c.steadyStateError = m.steadyStateError;
    c.steadyStateShare = m.steadyStateShare;
}

void ClientLink::CheckStep(const StepSpec& spec) {
    Translate([&] { board_.CheckStep(StepOptionsOf(spec)); });
}

StepCapture ClientLink::Step(const StepSpec& spec, const std::function<void(const Sample&)>& onSample) {
    // The period goes from seconds back to whole milliseconds, 0.005 to 5. It is rounded because
    // the product may lie just below the whole number, and clamped so that it fits the 16-bit
    // field.
    modelq::StepOptions o = StepOptionsOf(spec);
    // On the period of the running replies, so that the stream goes on as it was.
    o.periodMs = static_cast<std::uint16_t>(std::clamp(std::lround(periodS_ * 1000.0), 1L, 65535L));
    std::vector<Sample> one;
    // Live samples go through Take, so their times continue from the start of the replies and
    // LastSampleTexts stays current during the step. The callback refers to locals of this
    // function and is used only within board_.Step below.
    o.onSample = [&](const modelq::Sample& s) {
        one.clear();
        Take(s, one);
        onSample(one.front());
    };
    {
        std::lock_guard lock(mutex_);
        // From here on Interrupt reaches the board and cancels the step. One that came earlier is
        // dropped with the flag.
        stepping_ = true;
        interrupted_ = false;
    }
    // A destructor does this because board_.Step may leave by an exception, as it does when
    // cancelled. Both changes happen under one lock, so no Interrupt can come between them and
    // leave the board interrupted for the next operation.
    struct Done {
        ClientLink& link;
        ~Done() {
            std::lock_guard lock(link.mutex_);
            link.stepping_ = false;
            link.board_.ClearInterrupt();
        }
    } done{*this};
    const modelq::StepResponse r = Translate([&] { return board_.Step(o); });
    StepCapture c;
    c.quantity = r.quantity;
    c.unit = r.unit;
    SetMetrics(c, r.metrics);
    for (const modelq::StepSetting& s : r.settings) c.settings.emplace_back(s.parameter->name, s.value);
    // The captured points use Convert alone: their time counts from the step, not from the start
    // of the replies, and the running base and last sample stay as the callback left them.
    for (const modelq::StepPoint& p : r.points) {
        Sample sample;
        sample.t = p.t;
        Convert(p.sample, sample);
        c.samples.push_back(sample);
    }
    method_ = r.method;
    return c;
}

std::string ClientLink::LineLost() {
    // A line already known to be down is not read again; the reason kept from the failure is
    // enough.
    if (board_.Connected()) {
        try {
            // A read of what has come: a line that hung up fails it.
            std::vector<modelq::Sample> stale;
            // The wait is 1 ms at most when nothing comes. The samples read here are thrown away
            // and do not show up in WaitSamples.
            board_.WaitSamples(stale, std::numeric_limits<std::size_t>::max(), std::chrono::milliseconds(1));
        } catch (const modelq::PortError& e) {
            lostWhy_ = std::string(modelq::ToString(e.Why()));
        } catch (const modelq::Error&) {
            // Cancelled and the like: the line is not shown gone by them.
        }
    }
    // Asked again, because the read above may have found the line gone. A kept reason alone does
    // not count as a loss while the board is connected.
    if (board_.Connected()) return "";
    return lostWhy_.empty() ? "hung up" : lostWhy_;
}

void ClientLink::Release() { board_.Close(); }

BoardLink::Found ClientLink::Reopen() {
    const std::string where = reopen_.bridge.empty() ? reopen_.port : "the port of bridge " + reopen_.bridge;
    // The new connection stays apart until it has passed the checks; up to then board_ and the
    // kept identity do not change.
    std::optional<modelq::Board> fresh;
    try {
        fresh.emplace(reopen_);
    } catch (const modelq::Error&) {
        // Not taken and without a note, which sets this case apart from a board that was found and
        // refused.
        return {};  // not back yet
    }
    modelq::ProductInfo p;
    try {
        p = fresh->ReadProductInfo();
    } catch (const modelq::Error& e) {
        return {false, where + " is back but no board answers on it (" + e.what() + "): not taken"};
    }
    // Type name and serial number must both match. If no product information was ever read there
    // is nothing to compare, and the board that answers is taken.
    if (identity_ && (p.typeName != identity_->first || p.serialNumber != identity_->second))
        return {false, where + " has board " + p.typeName + " serial " + p.serialNumber + ", not the lost " +
                           identity_->first + " serial " + identity_->second + ": not taken"};
    // board_ is a reference, so this replaces the contents of the caller's own Board object, and
    // whoever else refers to it works with the new connection too.
    board_ = std::move(*fresh);
    identity_.emplace(p.typeName, p.serialNumber);
    lostWhy_.clear();
    // Sample numbers of the old connection say nothing about the new one, so the next sample sets
    // a fresh base. The period and the scale keep their values until StartSamples reads them
    // again.
    base_.reset();
    last_.reset();
    taken_.clear();
    return {true, ""};
}

}  // namespace modelq::serve
