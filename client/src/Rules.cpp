// The board's rules, decided here once for every way in (typed calls,
// Request, Send; the tool, the Python package and the dashboard over them):
// the checks of a request before anything is sent, the mode policy, and what
// the replies say of the board (its mode, ReplyMode, ControlMethod, whether
// its motor may run).
#include <cstdio>

#include "Link.hpp"
#include "tables/ParameterTables.hpp"

namespace modelq {

namespace {

// At least two digits, so 10 gives 0x0A. The buffer has room for five digits; the callers here
// pass single bytes.
std::string Hex(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

// "0 OpenLoop, 1 Current, 2 Velocity, 3 Position"
std::string Choices(CodeList codes) {
    std::string out;
    for (const Code& c : codes) out += (out.empty() ? "" : ", ") + std::to_string(c.code) + " " + std::string(c.name);
    return out;
}

// "ConfigSet (Change setting)"
std::string CommandText(Command command) {
    const Code* c = Find(command);
    return c ? std::string(c->name) + " (" + std::string(c->english) + ")" : Hex(static_cast<unsigned>(command));
}

std::string ModeText(Mode mode) { return NameOf(mode); }

std::string SwitchMessage(Command command, Mode from, Mode to, bool stopsMotor) {
    return "switched the board from " + ModeText(from) + " to " + ModeText(to) + " mode for " + CommandText(command) +
           (stopsMotor ? "; leaving Control mode stops the motor" : "");
}

std::string RefuseMessage(Command command, Mode now, Mode needed, bool stopsMotor) {
    return CommandText(command) + " needs " + ModeText(needed) + " mode; the board is in " + ModeText(now) +
           " mode: set the mode to " + ModeText(needed) + " first" +
           (stopsMotor ? " (leaving Control mode stops the motor)" : "");
}

// The result of the search is dereferenced, so index must have a row in ConfigParameters.
const tables::ParameterRow& RowOf(ConfigParameterIndex index) {
    return *tables::FindParameter(tables::ConfigParameters, static_cast<std::uint8_t>(index));
}

}  // namespace

// ------------------------------------------------------------ the checks

void CheckRawParameterValue(const Parameter& p, std::int64_t value) {
    // Tests only what the field and its limits allow, both ends included. CheckRequest uses it
    // alone when the check is not Full, which lets a number through that is no known code.
    if (value < p.min || value > p.max)
        throw ArgumentError(std::to_string(value) + " is out of range for " + std::string(p.name) + " (" +
                            std::to_string(p.min) + " to " + std::to_string(p.max) + ", " + std::to_string(p.width) +
                            "-byte field)");
}

void CheckParameterValue(const Parameter& p, std::int64_t value) {
    CheckRawParameterValue(p, value);
    // For a parameter with a code list, lying within the range is not enough: the number must be
    // one of the codes. The range is tested first, so the cast to a byte sees only values within
    // the limits.
    if (!p.codes.empty() && Find(p.codes, static_cast<std::uint8_t>(value)) == nullptr)
        throw ArgumentError(std::to_string(value) + " is no code of " + std::string(p.name) + ": one of " +
                            Choices(p.codes));
}

// The message lists the choices from SelectableModes(), and gives the refused mode's name only if
// its number has one.
void CheckModeChoice(Mode mode) {
    if (IsSelectable(mode)) return;
    const Code* c = Find(mode);
    std::string choices;
    for (Mode m : SelectableModes())
        choices += (choices.empty() ? "" : ", ") + std::to_string(static_cast<unsigned>(m)) + " " + NameOf(m);
    throw ArgumentError("mode " + std::to_string(static_cast<unsigned>(mode)) +
                        (c ? " (" + std::string(c->name) + ")" : std::string()) + " cannot be chosen: one of " +
                        choices);
}

void CheckDriveValue(ControlMethod method, std::int64_t value) {
    const DriveRange* r = FindDriveRange(method);
    // The board may hold a method code that has no range here. The value is then refused rather
    // than sent unchecked, as its limits and unit depend on the method.
    if (r == nullptr)
        throw ArgumentError("the board's ControlMethod " + std::to_string(static_cast<unsigned>(method)) +
                            " is no method this library knows, so no drive value can be checked: set ControlMethod "
                            "to one of " +
                            Choices(Codes("ControlMethodCodeList")));
    if (value < r->min || value > r->max)
        throw ArgumentError("drive value " + std::to_string(value) + " is out of range for ControlMethod " +
                            NameOf(method) + ": " + std::to_string(r->min) + " to " + std::to_string(r->max) + " (" +
                            std::string(r->rawUnit) + ")");
}

namespace detail {

// The part of a message that tells one request of a command from another. It must cope with
// requests that failed the checks, so an unknown index is given in hex instead of throwing.
std::string RequestDetail(const Record& r) {
    switch (static_cast<Command>(r.Command)) {
    case Command::ConfigSet:
        if (const Parameter* p = FindParameter(ConfigParameters(), r.Index))
            return std::string(p->name) + " = " + std::to_string(ValueOf(*p, r.Config));
        return "index " + Hex(r.Index);
    case Command::ModeSet: return "mode " + NameOf(static_cast<Mode>(r.Mode));
    case Command::MotorControl: return "value " + std::to_string(r.ControlValue);
    default: return {};
    }
}

// Gives back the encoded payload, so that what was checked is exactly what is sent, also when
// CompleteRequest sends it a second time.
BoardImpl::Payload BoardImpl::CheckRequest(const Record& r, Check check) {
    if ((r.Command & kReplyBit) != 0)
        throw ArgumentError(DescribeCommand(r.Command) + " is a reply or the error reply, not a request");
    // The values first, for a message that names them; then the codec, which
    // refuses whatever else does not fit the command.
    switch (static_cast<Command>(r.Command)) {
    case Command::ModeSet: CheckModeChoice(static_cast<Mode>(r.Mode)); break;
    case Command::ConfigSet:
        // An index without a parameter passes this switch and is left to Encode.
        if (const Parameter* p = FindParameter(ConfigParameters(), r.Index)) {
            const std::int64_t value = ValueOf(*p, r.Config);
            if (check == Check::Full)
                CheckParameterValue(*p, value);
            else
                CheckRawParameterValue(*p, value);
        }
        break;
    case Command::ReplyStart:
        if (r.Index >= kControlValueCount)
            throw ArgumentError("ReplyStart of index " + std::to_string(r.Index) + ": the control values are 0 to " +
                                std::to_string(kControlValueCount - 1));
        if (r.ReplyStart > 1)
            throw ArgumentError("ReplyStart takes 0 (stop) or 1 (start), not " + std::to_string(r.ReplyStart));
        break;
    case Command::MotorStop:
        if (r.MotorStop > 1)
            throw ArgumentError("MotorStop takes 0 (run free) or 1 (brake), not " + std::to_string(r.MotorStop));
        break;
    case Command::Test:
        if (static_cast<TestItemIndex>(r.Index) != TestItemIndex::EchoData &&
            static_cast<TestItemIndex>(r.Index) != TestItemIndex::BlinkPeriod)
            throw ArgumentError("Test of index " + std::to_string(r.Index) + ": 0 (echo) or 1 (blink period)");
        break;
    default: break;
    }
    return Encode(r);
}

// ------------------------------------------------------------ what the board is

Mode BoardImpl::KnownMode(const CallOptions& call) {
    {
        // The lock covers only the look at the remembered mode and is released before the board is
        // asked. Two threads that both find it empty will each ask.
        std::lock_guard<std::mutex> lock(m);
        if (mode) return *mode;
    }
    const Record r = RecordOf(Command::ModeGet);
    // Sent by Exchange and not by Perform, because this runs inside ApplyModePolicy and must not
    // start the policy again.
    const Sent sent = Exchange(r, call);
    std::lock_guard<std::mutex> lock(m);
    Observe(r, sent.reply, true);
    return static_cast<Mode>(sent.reply.Mode);
}

ControlMethod BoardImpl::KnownControlMethod(const CallOptions& call) {
    {
        std::lock_guard<std::mutex> lock(m);
        if (controlMethod) return static_cast<ControlMethod>(*controlMethod);
    }
    // The method is read in whatever mode the board is: Exchange leaves out the policy, so
    // checking a drive value does not switch the mode.
    const Record r = RecordOf(Command::ConfigGet, static_cast<std::uint8_t>(ConfigParameterIndex::ControlMethod));
    const Sent sent = Exchange(r, call);
    std::lock_guard<std::mutex> lock(m);
    Observe(r, sent.reply, true);
    return static_cast<ControlMethod>(sent.reply.Config.ControlMethod);
}

std::uint8_t BoardImpl::KnownReplyMode(const CallOptions& call) {
    {
        std::lock_guard<std::mutex> lock(m);
        if (replyMode) return *replyMode;
    }
    const Record r = RecordOf(Command::ConfigGet, static_cast<std::uint8_t>(ConfigParameterIndex::ReplyMode));
    const Sent sent = Exchange(r, call);
    std::lock_guard<std::mutex> lock(m);
    Observe(r, sent.reply, true);
    return sent.reply.Config.ReplyMode;
}

// The caller holds m, as each call in Rules.cpp does. With replied false the outcome is unknown
// and reply is not read: what the request may have changed is forgotten, so the next KnownMode,
// KnownControlMethod or KnownReplyMode asks the board.
void BoardImpl::Observe(const Record& request, const Record& reply, bool replied) {
    switch (static_cast<Command>(request.Command)) {
    case Command::ModeGet:
        if (replied) mode = static_cast<Mode>(reply.Mode);
        break;
    case Command::ModeSet: {
        if (static_cast<Mode>(request.Mode) == Mode::Reset) {
            // The board starts afresh, with its saved settings.
            const bool wasDriven = driven;
            Forget();
            // Until the reset is confirmed the motor may still be turning, so driven keeps its
            // value across Forget().
            driven = replied ? false : wasDriven;
            break;
        }
        if (!replied) {
            mode.reset();
            break;
        }
        // The mode is taken from the reply, not from the request: what counts is where the board
        // says it is.
        const auto now = static_cast<Mode>(reply.Mode);
        if (now != Mode::Control) {
            // The board stops the motor and its periodic replies when it leaves Control mode.
            driven = false;
            // The ids are told only if replies were running, and once periodic is 0 a further mode
            // change does not tell them again.
            if (periodic != 0) {
                periodic = 0;
                ids.PeriodicStopped();
            }
        }
        mode = now;
        break;
    }
    case Command::ConfigGet:
    case Command::ConfigSet: {
        // Only these two parameters are remembered; setting or reading another one changes nothing
        // here.
        if (request.Index == RowOf(ConfigParameterIndex::ReplyMode).index)
            replyMode = replied ? std::optional<std::uint8_t>(reply.Config.ReplyMode) : std::nullopt;
        if (request.Index == RowOf(ConfigParameterIndex::ControlMethod).index)
            controlMethod = replied ? std::optional<std::uint8_t>(reply.Config.ControlMethod) : std::nullopt;
        break;
    }
    // Loading a configuration can change both settings, and the reply does not carry them, so they
    // are forgotten whether it came or not. The second time, at the reply, drops a value another
    // thread read in between.
    case Command::DefaultLoad:
    case Command::UserConfigLoad:
        replyMode.reset();
        controlMethod.reset();
        break;
    case Command::MotorStop:
        // In the reply modes None and GetOnly the board stops without a reply.
        if (replied || (replyMode && SilentMotorCommands(*replyMode))) driven = false;
        break;
    default: break;
    }
}

// ------------------------------------------------------------ the mode policy

void BoardImpl::ApplyModePolicy(Command command, const CallOptions& call) {
    const std::optional<Mode> needed = ModeNeeded(command);
    if (!needed) return;
    const Mode now = KnownMode(call);
    // A command may be taken in more modes than the one named by ModeNeeded, which is only the
    // mode to switch to. The table must have a rule for the command, as the result is
    // dereferenced.
    if (tables::FindRule(Code(command))->TakenIn(static_cast<std::uint8_t>(now))) return;
    bool stopsMotor;
    ModePolicy chosen;
    std::shared_ptr<const ModeSwitchHook> hook;
    {
        std::lock_guard<std::mutex> lock(m);
        // Has to be worked out before the switch, because Observe clears driven once the board has
        // left Control mode.
        stopsMotor = now == Mode::Control && driven;
        chosen = policy;
        // Copying the shared pointer keeps the hook alive if another thread replaces it before it
        // is called.
        hook = onSwitch;
    }
    if (chosen == ModePolicy::Refuse) throw ArgumentError(RefuseMessage(command, now, *needed, stopsMotor));
    Record r = RecordOf(Command::ModeSet);
    r.Mode = static_cast<std::uint8_t>(*needed);
    const Sent sent = Exchange(r, call);
    {
        std::lock_guard<std::mutex> lock(m);
        Observe(r, sent.reply, true);
    }
    // Announced only after the board confirmed the switch, and with the mutex released, so the
    // hook may use the board.
    if (hook && *hook) {
        const ModeSwitch announced{now, *needed, command, stopsMotor, SwitchMessage(command, now, *needed, stopsMotor)};
        try {
            (*hook)(announced);
        } catch (...) {
            // A hook that throws loses its announcement, not the command.
        }
    }
}

// ------------------------------------------------------------ the way of a request

BoardImpl::Payload BoardImpl::Prepare(const Record& request, const CallOptions& call, Check check) {
    const Payload payload = CheckRequest(request, check);
    const auto command = static_cast<Command>(request.Command);
    // The limits of a drive value depend on the control method, so this may first read it from the
    // board. It must stay outside the lock below, since KnownControlMethod locks m itself.
    if (command == Command::MotorControl) CheckDriveValue(KnownControlMethod(call), request.ControlValue);
    {
        // What the request changes is not known until its reply says so.
        std::lock_guard<std::mutex> lock(m);
        // Forgetting before the send means that a lost reply leaves no stale value behind. A
        // ConfigSet of ControlMethod to 2 first clears the remembered method; only the reply
        // stores 2.
        switch (command) {
        case Command::ModeSet:
        case Command::ConfigSet:
        case Command::DefaultLoad:
        case Command::UserConfigLoad: Observe(request, Record{}, false); break;
        default: break;
        }
    }
    return payload;
}

// Waiting is StartRequest followed by CompleteRequest, the same way as a reply fetched later
// through PendingReply. Without waiting there is no reply, hence no second try after a mode error,
// and Observe is told that the outcome is unknown.
BoardImpl::Sent BoardImpl::Perform(const Record& request, const CallOptions& call, bool wait, Check check) {
    if (wait) {
        InFlight f;
        StartRequest(f, request, call, check);
        return CompleteRequest(f);
    }
    const Payload payload = Prepare(request, call, check);
    ApplyModePolicy(static_cast<Command>(request.Command), call);
    const Sent sent = Exchange(request, payload, call, false, false);
    std::lock_guard<std::mutex> lock(m);
    Observe(request, sent.reply, false);
    return sent;
}

void BoardImpl::StartRequest(InFlight& f, const Record& request, const CallOptions& call, Check check) {
    const Payload payload = Prepare(request, call, check);
    ApplyModePolicy(static_cast<Command>(request.Command), call);
    Prime(f, request, payload, call, false);
    // Marks the request as one that went through the policy; without it CompleteRequest neither
    // records the reply nor tries again. It is set before Begin sends the request.
    f.policy = true;
    Begin(f);
}

// Waits for the reply and records it. If the library took the board to be in Config mode and it is
// in Control, a ConfigSet fails with ModeRun: the mode is forgotten, ModeGet says Control, the
// policy switches to Config, and the same payload is sent once more. Under ModePolicy::Refuse the
// caller gets the policy's ArgumentError instead.
BoardImpl::Sent BoardImpl::CompleteRequest(InFlight& f) {
    const auto command = static_cast<Command>(f.request.Command);
    try {
        const Sent sent = Finish(f);
        if (f.policy) {
            std::lock_guard<std::mutex> lock(m);
            Observe(f.request, sent.reply, true);
        }
        return sent;
    } catch (const BoardError& e) {
        if (!f.policy || e.Code() != ErrorCode::ModeRun) throw;
        // The board is in another mode than the library thought: ask it
        // anew, and once more with the policy applied to what it says.
        {
            std::lock_guard<std::mutex> lock(m);
            mode.reset();
        }
        // For a command without a needed mode the policy would change nothing, so the board's
        // error goes to the caller.
        if (!ModeNeeded(command)) throw;
    }
    // The options are rebuilt from what the request kept. The full limit is given again, so a call
    // that needs the second try can take longer than its timeout.
    CallOptions call;
    call.timeout = f.limit;
    call.stop = f.stop;
    ApplyModePolicy(command, call);
    // Outside the try block, so a second ModeRun error goes to the caller and the request is not
    // repeated endlessly.
    const Sent sent = Exchange(f.request, f.payload, call, false, true);
    std::lock_guard<std::mutex> lock(m);
    Observe(f.request, sent.reply, true);
    return sent;
}

}  // namespace detail

}  // namespace modelq
