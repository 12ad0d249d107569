// The board of the C interface: a modelq::Board behind an opaque handle, and
// each typed command of the C++ Board as a function that returns a status.
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Errors.hpp"
#include "modelq/Board.hpp"
#include "modelq/modelq.h"

// Owns the Board directly, so a handle exists only once the Board constructor has returned, and
// deleting the handle runs the Board's destructor.
struct modelq_board {
    explicit modelq_board(modelq::BoardOptions options) : board(std::move(options)) {}
    modelq::Board board;
};

// The source is shared with its tokens: one handle can be given to several calls, and a single
// request stops them all. A stop stays requested until modelq_cancel_reset puts in a new source.
struct modelq_cancel {
    std::stop_source source;
};

// Holds the request between modelq_start and modelq_pending_take or modelq_pending_free. During a
// wait WaitOn moves reply out of the handle, so no other call may use the handle until the wait
// returns.
struct modelq_pending {
    modelq::PendingReply reply;
};

namespace modelq::c {

// The call options of a modelq_call (NULL: the board's time-out, no cancel).
CallOptions Call(const modelq_call* call) {
    CallOptions options;
    if (call == nullptr) return options;
    // A negative value leaves the option unset, just as a NULL call does: -1 means the board's own
    // time-out, 250 means 250 ms, and 0 is passed on as a real time-out of zero.
    if (call->timeout_ms >= 0) options.timeout = std::chrono::milliseconds(call->timeout_ms);
    if (call->cancel != nullptr) options.stop = call->cancel->source.get_token();
    return options;
}

// A default stop_token has no stop state and can never report a stop, so NULL gives a wait that
// cannot be cancelled this way.
std::stop_token Token(const modelq_cancel* cancel) { return cancel ? cancel->source.get_token() : std::stop_token{}; }

// Samples and board errors both get their time here, counted from the epoch of Clock, so the two
// can be put in order against each other.
std::int64_t Nanoseconds(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Slot i of values belongs to entry i of ControlParameters(), not to the parameter whose index is
// i; the entry's own index is used for the presence test. A slot beyond the table, or one whose
// value did not come, is 0. As 0 may also be a real value, a reader has to look at present first.
void ToC(const Sample& from, modelq_sample& to) {
    to.sequence = from.sequence;
    to.time_ns = Nanoseconds(from.time);
    to.present = from.present.Mask();
    const ParameterList control = ControlParameters();
    for (std::size_t i = 0; i < MODELQ_CONTROL_VALUE_COUNT; ++i)
        to.values[i] = i < control.size() && from.present.Has(static_cast<ControlParameterIndex>(control[i].index))
                           ? ValueOf(control[i], from.values)
                           : 0;
}

// The unit pointers are handed over without a copy, so the caller must not free them. A
// string_view promises no closing zero byte, so a unit that is not a literal would break the C
// side.
void ToC(const DriveRange& from, modelq_drive_range& to) {
    to.method = static_cast<std::int32_t>(from.method);
    to.min = from.min;
    to.max = from.max;
    // The table's units are string literals.
    to.raw_unit = from.rawUnit.data();
    to.shown_unit = from.shownUnit.data();
    to.scale = from.scale;
    to.decimals = from.decimals;
}

// The check comes before the narrowing cast, which would otherwise turn 256 into 0 and 257 into 1
// and so send another valid code. 255 passes and 256 throws. Only the range is checked, not
// whether the code is a known one.
std::uint8_t Byte(std::int32_t value, const char* what) {
    if (value < 0 || value > 0xFF) throw ArgumentError(std::string(what) + " " + std::to_string(value) + " is no code");
    return static_cast<std::uint8_t>(value);
}

ModePolicy PolicyOf(int32_t policy) {
    switch (policy) {
    case MODELQ_POLICY_SWITCH: return ModePolicy::Switch;
    case MODELQ_POLICY_REFUSE: return ModePolicy::Refuse;
    default: throw ArgumentError("mode policy " + std::to_string(policy) + " is neither switch (0) nor refuse (1)");
    }
}

// A NULL function gives an empty hook. Otherwise the hook keeps the bare user pointer, so what it
// points to must stay alive for as long as the board may call the hook.
ModeSwitchHook HookOf(modelq_mode_switch_fn fn, void* user) {
    if (fn == nullptr) return {};
    return [fn, user](const ModeSwitch& change) {
        // The struct lives on the stack and its message is borrowed from change, so both end with
        // the callback; a callback that wants to keep the text has to copy it.
        const modelq_mode_switch c{static_cast<int32_t>(change.from), static_cast<int32_t>(change.to),
                                   static_cast<int32_t>(change.command), change.stopsMotor ? 1 : 0,
                                   change.message.c_str()};
        fn(user, &c);
    };
}

// A configuration parameter by index, found as the C++ calls by name or index find it.
const Parameter& ConfigParameter(int32_t index) {
    // The index is searched for as decimal text, 7 as "7", because the lookup takes a string.
    const Parameter* p = FindParameter(ConfigParameters(), std::to_string(index));
    if (p == nullptr) throw ArgumentError("no configuration parameter with index " + std::to_string(index));
    return *p;
}

// Runs wait(span) over the requests of a C array of handles. WaitAll and
// WaitAny take their requests side by side, so each is moved into an array
// for the wait (an empty one for NULL) and moved back afterwards, whatever
// the wait gave. A handle given twice moves its request into its first place
// only; the way back runs from the last place, so the request ends in its handle.
template <class Wait>
std::int32_t WaitOn(modelq_pending* const* pending, std::size_t count, Wait&& wait) {
    // A NULL array is accepted only together with a count of 0.
    if (count > 0) MODELQC_NEED(pending);
    std::vector<PendingReply> replies;
    try {
        // The memory is taken before the first request is moved, so running out of it here leaves
        // every handle as it was.
        replies.resize(count);
    } catch (...) {
        return FailCurrent();
    }
    // A NULL handle keeps its place as an empty reply instead of being skipped, so places in
    // replies match places in the caller's array. modelq_wait_any depends on this for its index.
    for (std::size_t i = 0; i < count; ++i)
        if (pending[i]) replies[i] = std::move(pending[i]->reply);
    // Guard turns an exception from the wait into a status, so the loop below still runs; an
    // exception escaping here would destroy the requests along with replies.
    const std::int32_t status = Guard([&] { wait(std::span<PendingReply>(replies)); });
    // With the handles {a, b, a}, places 0 and 1 hold the requests of a and b, and place 2 holds
    // what was left of a after the first move. Going back, place 2 is written to a first and place
    // 0 then overwrites it with the request. A forward loop would leave a with the emptied one.
    for (std::size_t i = count; i-- > 0;)
        if (pending[i]) pending[i]->reply = std::move(replies[i]);
    return status;
}

// Building a string_view from NULL is undefined, hence the check. The view borrows the caller's
// text and is valid only as long as that is.
std::string_view Text(const char* text, const char* what) {
    if (text == nullptr) throw ArgumentError(std::string(what) + " is NULL");
    return text;
}

}  // namespace modelq::c

using namespace modelq;
using namespace modelq::c;

extern "C" {

// ---------------------------------------------------------------- cancel

MODELQC_API int32_t modelq_cancel_create(modelq_cancel** out) {
    MODELQC_NEED(out);
    // When the allocation fails, *out keeps its old value, so the status has to be checked before
    // the handle is used.
    return Guard([&] { *out = new modelq_cancel; });
}

// May be called from another thread while a call waits on the token. It gives no status and leaves
// the thread's last error alone.
MODELQC_API void modelq_cancel_request(modelq_cancel* cancel) {
    if (cancel) cancel->source.request_stop();
}

// A stop_source cannot take back a stop, so a fresh one replaces it. Calls that already hold a
// token stay tied to the old, stopped state. The assignment is not synchronized: it must not run
// alongside modelq_cancel_request or a call that is just fetching its token from the same handle.
MODELQC_API void modelq_cancel_reset(modelq_cancel* cancel) {
    if (cancel && cancel->source.stop_requested()) cancel->source = std::stop_source{};
}

// Tokens already handed out share ownership of the stop state, so they stay valid after the handle
// is gone.
MODELQC_API void modelq_cancel_destroy(modelq_cancel* cancel) { delete cancel; }

// ---------------------------------------------------------------- opening

MODELQC_API void modelq_options_init(modelq_options* options) {
    if (options == nullptr) return;
    const BoardOptions defaults;
    *options = modelq_options{};
    options->baud_rate = defaults.baudRate;
    options->timeout_ms = static_cast<uint32_t>(defaults.timeout.count());
    options->sample_capacity = static_cast<uint32_t>(defaults.sampleCapacity);
    options->mode_policy = defaults.modePolicy == ModePolicy::Switch ? MODELQ_POLICY_SWITCH : MODELQ_POLICY_REFUSE;
}

// *out is NULL from the start and is set only after the Board has been built, so a failed open
// leaves nothing to close. If the constructor throws, the new expression frees the memory itself.
MODELQC_API int32_t modelq_open(const modelq_options* options, modelq_board** out) {
    MODELQC_NEED(options);
    MODELQC_NEED(out);
    *out = nullptr;
    return Guard([&] {
        BoardOptions o;
        // A NULL port or bridge keeps the default of BoardOptions, while an empty string is passed
        // on as given. The numbers below have no such fallback: a 0 reaches the Board as 0.
        if (options->port) o.port = options->port;
        if (options->bridge) o.bridge = options->bridge;
        o.baudRate = options->baud_rate;
        o.timeout = std::chrono::milliseconds(options->timeout_ms);
        o.sampleCapacity = options->sample_capacity;
        o.modePolicy = PolicyOf(options->mode_policy);
        o.onModeSwitch = HookOf(options->on_mode_switch, options->user);
        *out = new modelq_board(std::move(o));
    });
}

MODELQC_API void modelq_close(modelq_board* board) { delete board; }

MODELQC_API int32_t modelq_port(modelq_board* board, char* text, size_t size, size_t* length) {
    MODELQC_NEED(board);
    // CopyText already returns the status, including the one for a buffer that is too small, so
    // the exceptions are caught by hand here.
    try {
        return CopyText(board->board.Port(), text, size, length);
    } catch (...) {
        return FailCurrent();
    }
}

MODELQC_API int32_t modelq_set_mode_policy(modelq_board* board, int32_t policy) {
    MODELQC_NEED(board);
    return Guard([&] { board->board.SetModePolicy(PolicyOf(policy)); });
}

MODELQC_API int32_t modelq_mode_policy(modelq_board* board, int32_t* policy) {
    MODELQC_NEED(board);
    MODELQC_NEED(policy);
    return Guard([&] {
        *policy = board->board.GetModePolicy() == ModePolicy::Switch ? MODELQ_POLICY_SWITCH : MODELQ_POLICY_REFUSE;
    });
}

// ---------------------------------------------------------------- typed commands

MODELQC_API int32_t modelq_read_product_info(modelq_board* board, const modelq_call* call, modelq_product_info* out) {
    MODELQC_NEED(board);
    MODELQC_NEED(out);
    return Guard([&] {
        // The answer is complete before *out is cleared, so a failed read leaves the caller's
        // struct untouched.
        const ProductInfo info = board->board.ReadProductInfo(Call(call));
        *out = modelq_product_info{};
        CopyField(out->type_name, info.typeName);
        CopyField(out->serial_number, info.serialNumber);
        out->hardware_version = info.hardwareVersion;
        out->firmware_version = info.firmwareVersion;
        CopyField(out->hardware_text, info.hardwareText);
        CopyField(out->firmware_text, info.firmwareText);
    });
}

MODELQC_API int32_t modelq_read_mode(modelq_board* board, const modelq_call* call, int32_t* mode) {
    MODELQC_NEED(board);
    MODELQC_NEED(mode);
    return Guard([&] { *mode = static_cast<int32_t>(board->board.ReadMode(Call(call))); });
}

MODELQC_API int32_t modelq_set_mode(modelq_board* board, const modelq_call* call, int32_t mode, int32_t* reported) {
    MODELQC_NEED(board);
    return Guard([&] {
        // Byte throws before SetMode is called, so a mode outside 0 to 255 never reaches the
        // board. The mode given back is the one SetMode returned, not a copy of the argument.
        const Mode m = board->board.SetMode(static_cast<Mode>(Byte(mode, "mode")), Call(call));
        if (reported) *reported = static_cast<int32_t>(m);
    });
}

MODELQC_API int32_t modelq_read_error(modelq_board* board, const modelq_call* call, int32_t* code) {
    MODELQC_NEED(board);
    MODELQC_NEED(code);
    return Guard([&] { *code = static_cast<int32_t>(board->board.ReadError(Call(call))); });
}

MODELQC_API int32_t modelq_read_parameter(modelq_board* board, const modelq_call* call, int32_t index, int64_t* value) {
    MODELQC_NEED(board);
    MODELQC_NEED(value);
    // ConfigParameter throws while the arguments are still being evaluated, so an unknown index
    // ends the call before ReadParameter starts.
    return Guard([&] { *value = board->board.ReadParameter(ConfigParameter(index), Call(call)); });
}

MODELQC_API int32_t modelq_read_parameter_named(modelq_board* board, const modelq_call* call, const char* name,
                                                int64_t* value) {
    MODELQC_NEED(board);
    MODELQC_NEED(value);
    // Text is called inside Guard so that a NULL name becomes a status instead of an exception
    // leaving a C function.
    return Guard([&] { *value = board->board.ReadParameter(Text(name, "name"), Call(call)); });
}

MODELQC_API int32_t modelq_write_parameter(modelq_board* board, const modelq_call* call, int32_t index, int64_t value,
                                           int64_t* reported) {
    MODELQC_NEED(board);
    return Guard([&] {
        // The result goes through a local because reported may be NULL; it is written only if the
        // write succeeded.
        const int64_t v = board->board.WriteParameter(ConfigParameter(index), value, Call(call));
        if (reported) *reported = v;
    });
}

MODELQC_API int32_t modelq_write_parameter_named(modelq_board* board, const modelq_call* call, const char* name,
                                                 int64_t value, int64_t* reported) {
    MODELQC_NEED(board);
    return Guard([&] {
        const int64_t v = board->board.WriteParameter(Text(name, "name"), value, Call(call));
        if (reported) *reported = v;
    });
}

MODELQC_API int32_t modelq_write_parameter_raw(modelq_board* board, const modelq_call* call, int32_t index,
                                               int64_t value, int64_t* reported) {
    MODELQC_NEED(board);
    return Guard([&] {
        const int64_t v = board->board.WriteParameterRaw(ConfigParameter(index), value, Call(call));
        if (reported) *reported = v;
    });
}

MODELQC_API int32_t modelq_read_config(modelq_board* board, const modelq_call* call, int64_t* values, size_t count) {
    MODELQC_NEED(board);
    MODELQC_NEED(values);
    const ParameterList config = ConfigParameters();
    // The size is checked before the board is asked. If the table had 20 entries, a count of 19
    // would fail, and a count of 24 would fill 20 values and leave the last 4 as they were. The
    // values stand in table order.
    if (count < config.size())
        return Fail(MODELQ_ARGUMENT_ERROR, "the configuration has " + std::to_string(config.size()) +
                                               " parameters, the array " + std::to_string(count));
    return Guard([&] {
        const QFMT_PARA_CONFIG_PARAM read = board->board.ReadConfig(Call(call));
        for (std::size_t i = 0; i < config.size(); ++i) values[i] = ValueOf(config[i], read);
    });
}

MODELQC_API int32_t modelq_save_user_config(modelq_board* board, const modelq_call* call) {
    MODELQC_NEED(board);
    return Guard([&] { board->board.SaveUserConfig(Call(call)); });
}

MODELQC_API int32_t modelq_load_user_config(modelq_board* board, const modelq_call* call) {
    MODELQC_NEED(board);
    return Guard([&] { board->board.LoadUserConfig(Call(call)); });
}

MODELQC_API int32_t modelq_load_defaults(modelq_board* board, const modelq_call* call) {
    MODELQC_NEED(board);
    return Guard([&] { board->board.LoadDefaults(Call(call)); });
}

MODELQC_API int32_t modelq_answers_motor_commands(modelq_board* board, const modelq_call* call, int32_t* answers) {
    MODELQC_NEED(board);
    MODELQC_NEED(answers);
    return Guard([&] { *answers = board->board.AnswersMotorCommands(Call(call)) ? 1 : 0; });
}

MODELQC_API int32_t modelq_drive_limits(modelq_board* board, const modelq_call* call, modelq_drive_range* out) {
    MODELQC_NEED(board);
    MODELQC_NEED(out);
    return Guard([&] { ToC(board->board.DriveLimits(Call(call)), *out); });
}

MODELQC_API int32_t modelq_drive_range_of(int32_t method, modelq_drive_range* out) {
    MODELQC_NEED(out);
    return Guard([&] {
        // The range is tested before the cast, which could otherwise fold 256 or -1 onto a valid
        // method. Both a number out of range and one the table lacks end as the same argument
        // error. No board is needed for this lookup.
        const DriveRange* range = method >= 0 && method <= 0xFF ? FindDriveRange(static_cast<ControlMethod>(method))
                                                                : nullptr;
        if (range == nullptr) throw ArgumentError("no control method " + std::to_string(method));
        ToC(*range, *out);
    });
}

MODELQC_API int32_t modelq_drive(modelq_board* board, const modelq_call* call, int32_t value, int32_t* applied,
                                 int32_t* answered) {
    MODELQC_NEED(board);
    return Guard([&] {
        // An empty result is no failure: the status is still OK, answered becomes 0 and applied
        // keeps its old value. A caller therefore has to read answered before trusting applied.
        const std::optional<std::int32_t> v = board->board.Drive(value, Call(call));
        if (answered) *answered = v ? 1 : 0;
        if (v && applied) *applied = *v;
    });
}

MODELQC_API int32_t modelq_stop(modelq_board* board, const modelq_call* call, int32_t brake, int32_t* sent) {
    MODELQC_NEED(board);
    return Guard([&] {
        // Any brake value other than 0 counts as true. An OK status alone does not mean that a
        // stop went out; that is what sent tells.
        const bool s = board->board.Stop(brake != 0, Call(call));
        if (sent) *sent = s ? 1 : 0;
    });
}

MODELQC_API int32_t modelq_keep_motor_running_on_close(modelq_board* board, int32_t keep) {
    MODELQC_NEED(board);
    // Runs outside Guard, so this setter must not throw: the exception would cross into C code.
    // Succeed is then called directly to clear an earlier error of this thread.
    board->board.KeepMotorRunningOnClose(keep != 0);
    return Succeed();
}

MODELQC_API int32_t modelq_stop_if_driven(modelq_board* board, const modelq_call* call, int32_t* sent) {
    MODELQC_NEED(board);
    return Guard([&] {
        const bool s = board->board.StopIfDriven(Call(call));
        if (sent) *sent = s ? 1 : 0;
    });
}

MODELQC_API int32_t modelq_clear_encoder(modelq_board* board, const modelq_call* call) {
    MODELQC_NEED(board);
    return Guard([&] { board->board.ClearEncoder(Call(call)); });
}

MODELQC_API int32_t modelq_echo(modelq_board* board, const modelq_call* call, const uint8_t* bytes, size_t count,
                                uint8_t* out, size_t size, size_t* length) {
    MODELQC_NEED(board);
    if (count > 0) MODELQC_NEED(bytes);
    return Guard([&] {
        const std::vector<std::uint8_t> echo = board->board.Echo({bytes, count}, Call(call));
        // Set before the size check, so that a caller with too small a buffer learns the size
        // needed. An echo of 8 bytes into a buffer of 4 gives a length of 8 and an argument error,
        // and out is not written. By then the exchange with the board has already taken place.
        if (length) *length = echo.size();
        // A NULL out is accepted only for an empty echo, where the copy below has nothing to do.
        if (echo.size() > size || (out == nullptr && !echo.empty()))
            throw ArgumentError("the echo has " + std::to_string(echo.size()) + " bytes, the buffer " +
                                std::to_string(out ? size : 0));
        std::copy(echo.begin(), echo.end(), out);
    });
}

MODELQC_API int32_t modelq_blink(modelq_board* board, const modelq_call* call, int16_t period, int16_t* reported) {
    MODELQC_NEED(board);
    return Guard([&] {
        const std::int16_t v = board->board.Blink(period, Call(call));
        if (reported) *reported = v;
    });
}

MODELQC_API int32_t modelq_read_control(modelq_board* board, const modelq_call* call, int32_t index, int64_t* value) {
    MODELQC_NEED(board);
    MODELQC_NEED(value);
    return Guard([&] {
        *value = board->board.ReadControl(static_cast<ControlParameterIndex>(Byte(index, "control value index")),
                                          Call(call));
    });
}

MODELQC_API int32_t modelq_read_control_values(modelq_board* board, const modelq_call* call, int64_t* values,
                                               size_t count) {
    MODELQC_NEED(board);
    MODELQC_NEED(values);
    const ParameterList control = ControlParameters();
    // A larger array is fine and keeps its extra entries. The order is that of
    // ControlParameters(), the same as in the values of a modelq_sample, so one set of positions
    // serves both.
    if (count < control.size())
        return Fail(MODELQ_ARGUMENT_ERROR, "there are " + std::to_string(control.size()) +
                                               " control values, the array has " + std::to_string(count));
    return Guard([&] {
        const QFMT_PARA_CONTROL_PARAM read = board->board.ReadControlValues(Call(call));
        for (std::size_t i = 0; i < control.size(); ++i) values[i] = ValueOf(control[i], read);
    });
}

// ---------------------------------------------------------------- requests under way

MODELQC_API int32_t modelq_start(modelq_board* board, const QFMT_PARA_DATA_FORMAT* request, const modelq_call* call,
                                 modelq_pending** out) {
    // out is checked and cleared ahead of the other arguments, so a NULL board or request also
    // leaves the caller with a NULL handle.
    MODELQC_NEED(out);
    *out = nullptr;
    MODELQC_NEED(board);
    MODELQC_NEED(request);
    return Guard([&] {
        // The handle first: once sent, the request is not lost to a failed allocation.
        auto pending = std::make_unique<modelq_pending>();
        // If Start throws, the unique_ptr frees the handle; ownership passes to the caller only by
        // the release that follows.
        pending->reply = board->board.Start(*request, Call(call));
        *out = pending.release();
    });
}

MODELQC_API int32_t modelq_pending_ready(modelq_pending* pending, int32_t* ready) {
    MODELQC_NEED(pending);
    MODELQC_NEED(ready);
    return Guard([&] { *ready = pending->reply.Ready() ? 1 : 0; });
}

MODELQC_API int32_t modelq_pending_take(modelq_pending* pending, QFMT_PARA_DATA_FORMAT* reply) {
    // Takes ownership before any check, so the handle is freed on every way out, even for a NULL
    // reply or a failed request. The caller must not use or free it afterwards, whatever the
    // status.
    const std::unique_ptr<modelq_pending> taken(pending);
    MODELQC_NEED(pending);
    MODELQC_NEED(reply);
    return Guard([&] { *reply = taken->reply.Get(); });
}

// For a request that is given up without modelq_pending_take; using both on one handle would
// delete it twice.
MODELQC_API void modelq_pending_free(modelq_pending* pending) { delete pending; }

// Waiting does not consume the handles: each gets its request back and still has to be taken or
// freed.
MODELQC_API int32_t modelq_wait_all(modelq_pending* const* pending, size_t count, modelq_cancel* cancel) {
    return WaitOn(pending, count, [&](std::span<PendingReply> replies) { WaitAll(replies, Token(cancel)); });
}

MODELQC_API int32_t modelq_wait_any(modelq_pending* const* pending, size_t count, modelq_cancel* cancel,
                                    size_t* index) {
    MODELQC_NEED(index);
    // The index counts places in the caller's array, NULL entries included: with {NULL, a, b}, a
    // ready b gives 2. If the wait throws, *index is not written.
    return WaitOn(pending, count, [&](std::span<PendingReply> replies) { *index = WaitAny(replies, Token(cancel)); });
}

// ---------------------------------------------------------------- periodic replies

MODELQC_API int32_t modelq_start_periodic(modelq_board* board, const modelq_call* call, uint8_t mask,
                                          uint16_t period_ms, modelq_line_load* load) {
    MODELQC_NEED(board);
    return Guard([&] {
        // A period of 0 is handed on as no period at all, not as a period of zero.
        const LineLoad l = board->board.StartPeriodic(ControlValues::FromMask(mask),
                                                      period_ms ? std::optional<std::uint16_t>(period_ms)
                                                                : std::nullopt,
                                                      Call(call));
        // The periodic replies have been started by now, so a NULL load only drops the report. The
        // status does not depend on fits, so a caller passing NULL learns neither that nor the
        // warning.
        if (load == nullptr) return;
        *load = modelq_line_load{};
        load->period_ms = l.periodMs;
        load->values = l.values.Mask();
        load->fits = l.fits ? 1 : 0;
        load->bytes_per_period = l.bytesPerPeriod;
        load->bits_per_second = l.bitsPerSecond;
        load->line_bits_per_second = l.lineBitsPerSecond;
        CopyField(load->warning, l.warning);
    });
}

MODELQC_API int32_t modelq_stop_periodic(modelq_board* board, const modelq_call* call) {
    MODELQC_NEED(board);
    return Guard([&] { board->board.StopPeriodic(Call(call)); });
}

MODELQC_API int32_t modelq_periodic_values(modelq_board* board, uint8_t* mask) {
    MODELQC_NEED(board);
    MODELQC_NEED(mask);
    *mask = board->board.PeriodicValues().Mask();
    return Succeed();
}

MODELQC_API int32_t modelq_wait_sample(modelq_board* board, uint32_t timeout_ms, modelq_cancel* cancel,
                                       modelq_sample* out) {
    MODELQC_NEED(board);
    MODELQC_NEED(out);
    // Tells an empty wait from a sample after the lambda has ended, since the first Guard reports
    // success for both.
    bool came = false;
    const std::int32_t status = Guard([&] {
        const std::optional<Sample> s =
            board->board.WaitSample(std::chrono::milliseconds(timeout_ms), Token(cancel));
        if (s) ToC(*s, *out);
        came = s.has_value();
    });
    // A failure or a sample is returned as it is. An empty result becomes a time-out error: with
    // timeout_ms 100 and no sample, the second Guard throws a TimeoutError that carries 100 ms and
    // the port. Command::None is given because no request was being answered.
    if (status != MODELQ_OK || came) return status;
    return Guard([&] {
        throw TimeoutError(Command::None, std::chrono::milliseconds(timeout_ms), board->board.Port());
    });
}

MODELQC_API int32_t modelq_wait_samples(modelq_board* board, uint32_t timeout_ms, modelq_cancel* cancel,
                                        modelq_sample* out, size_t most, size_t* count) {
    MODELQC_NEED(board);
    MODELQC_NEED(count);
    *count = 0;
    // NULL is accepted for out when most is 0, as nothing is written then.
    if (most > 0) MODELQC_NEED(out);
    return Guard([&] {
        std::vector<Sample> samples;
        // Room for all of them is taken before the wait, so a lack of memory shows up before any
        // samples are fetched.
        samples.reserve(most);
        board->board.WaitSamples(samples, most, std::chrono::milliseconds(timeout_ms), Token(cancel));
        // Unlike modelq_wait_sample, a wait that brings nothing is a success here, with *count
        // left at 0.
        for (std::size_t i = 0; i < samples.size(); ++i) ToC(samples[i], out[i]);
        *count = samples.size();
    });
}

MODELQC_API int32_t modelq_wait_board_error(modelq_board* board, uint32_t timeout_ms, modelq_cancel* cancel,
                                            modelq_board_error_event* out) {
    MODELQC_NEED(board);
    MODELQC_NEED(out);
    bool came = false;
    const std::int32_t status = Guard([&] {
        // An OK status means that an event came, and the board's error is in its code field. As in
        // modelq_wait_sample, an empty result is turned into a time-out error below.
        const std::optional<BoardErrorEvent> e =
            board->board.WaitBoardError(std::chrono::milliseconds(timeout_ms), Token(cancel));
        if (e) *out = modelq_board_error_event{Nanoseconds(e->time), e->id, static_cast<int32_t>(e->code)};
        came = e.has_value();
    });
    if (status != MODELQ_OK || came) return status;
    return Guard([&] {
        throw TimeoutError(Command::None, std::chrono::milliseconds(timeout_ms), board->board.Port());
    });
}

// ---------------------------------------------------------------- interrupt, counters, line

MODELQC_API void modelq_interrupt(modelq_board* board) {
    // Board::Interrupt is safe in a signal handler; nothing else is done here.
    if (board) board->board.Interrupt();
}

MODELQC_API void modelq_clear_interrupt(modelq_board* board) {
    if (board) board->board.ClearInterrupt();
}

// NULL answers 0 like a board that is not interrupted, and the last error is not touched.
MODELQC_API int32_t modelq_interrupted(modelq_board* board) { return board && board->board.Interrupted() ? 1 : 0; }

MODELQC_API int32_t modelq_counters_of(modelq_board* board, modelq_counters* out) {
    MODELQC_NEED(board);
    MODELQC_NEED(out);
    return Guard([&] {
        // All numbers come from one Stats() result. They are placed in modelq_counters by
        // position, so a field added or moved in either struct needs the same change in the list
        // below.
        const Counters c = board->board.Stats();
        *out = modelq_counters{c.framesSent,     c.framesReceived,   c.replies,          c.lateReplies,
                               c.periodicFrames, c.samples,          c.samplesDropped,   c.partialPeriods,
                               c.boardErrors,    c.boardErrorsDropped, c.otherFrames,    c.badFrames,
                               c.timeouts,       c.lineOverruns};
    });
}

// 0 stands for a NULL board as well as for a lost connection.
MODELQC_API int32_t modelq_connected(modelq_board* board) { return board && board->board.Connected() ? 1 : 0; }

MODELQC_API int32_t modelq_reconnect(modelq_board* board, uint32_t timeout_ms, modelq_cancel* cancel) {
    MODELQC_NEED(board);
    // The time-out is unsigned and used as given; there is no value here that selects the board's
    // default, as a negative one does in a modelq_call.
    return Guard([&] { board->board.Reconnect(std::chrono::milliseconds(timeout_ms), Token(cancel)); });
}

MODELQC_API int32_t modelq_hardware_reset(modelq_board* board) {
    MODELQC_NEED(board);
    return Guard([&] { board->board.HardwareReset(); });
}

MODELQC_API int32_t modelq_default_boot(modelq_board* board) {
    MODELQC_NEED(board);
    return Guard([&] { board->board.DefaultBoot(); });
}

MODELQC_API int32_t modelq_bridge_hardware_reset(const char* bridge) {
    MODELQC_NEED(bridge);
    // The static call works from the bridge name alone, so no board has to be open. The string is
    // built inside Guard because its allocation can throw.
    return Guard([&] { Board::HardwareReset(std::string(bridge)); });
}

MODELQC_API int32_t modelq_bridge_default_boot(const char* bridge) {
    MODELQC_NEED(bridge);
    return Guard([&] { Board::DefaultBoot(std::string(bridge)); });
}

}  // extern "C"
