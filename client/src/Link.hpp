// The conversation with one board: the open port, the frames in flight and
// the frames that come unasked.
//
// Reading: one thread at a time reads the port (the reader), the others wait
// on the condition variable. Whoever waits and finds no reader becomes it:
// it waits in QacsWaitRead outside every lock, hands each frame to its
// place (a request's reply, a sample, an error event, a count) and wakes the
// others; when its own wait is over it gives the role up and wakes them, so
// that the next waiter reads on. No other call on the port may overlap the
// wait: a thread that writes (or purges, or closes) takes the port, which
// wakes the reader out of its wait (QacsCancelWait) and keeps the next one
// from waiting until the write is done.
#pragma once

#include <qacs.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "FrameIds.hpp"
#include "Table.hpp"
#include "modelq/Board.hpp"

namespace modelq::detail {

struct BoardImpl {
    explicit BoardImpl(const BoardOptions& options);

    // ------------------------------------------------ set once
    const std::string bridge;
    const std::uint32_t baud;
    const std::chrono::milliseconds timeout;
    const std::size_t capacity;
    // The port as given: a name or a path (a by-id link), looked up anew at each opening.
    const std::string requested;

    // ------------------------------------------------ guarded by m
    mutable std::mutex m;
    std::condition_variable cv;

    enum class Line { Open, Failed, Closed };
    Line line = Line::Closed;
    std::optional<PortError> failure;  // why the line is not open
    std::string port;  // the port's own name as opened (ttyUSB0 for its by-id link), or as given until then
    Slot slot;
    bool reading = false;   // a thread is the reader
    int portUsers = 0;      // threads that take or hold the port for a call other than the wait
    bool portBusy = false;  // one of them holds it

    struct Pending {
        std::uint8_t id = 0;
        std::uint8_t request = 0;  // command code
        bool indexed = false;
        std::uint8_t index = 0;
        std::uint8_t start = 0;       // ReplyStart: the value byte
        std::uint8_t echoLength = 0;  // an echo test: its reply's payload is as long; 0: any length
        bool done = false;
        Record reply{};
        std::uint64_t samples = 0;  // samples made (or begun) when the reply came
    };
    std::vector<Pending*> pending;
    FrameIds ids;

    std::uint8_t periodic = 0;  // control values whose periodic replies this board started
    // The values of periodic replies being started: periods before the first
    // with all of them are dropped (counted as partialPeriods); 0: none.
    std::uint8_t starting = 0;
    struct Partial {
        std::uint8_t present = 0;
        int last = -1;
        Clock::time_point time{};
        QFMT_PARA_CONTROL_PARAM values{};
    } partial;
    std::uint64_t sequence = 0;
    std::deque<Sample> samples;
    std::deque<BoardErrorEvent> boardErrors;
    Counters counters;

    // What the board's rules need to know of it, as last read or set; none:
    // not known, asked when needed (Rules.cpp).
    std::optional<Mode> mode;
    std::optional<std::uint8_t> replyMode;      // ReplyMode
    std::optional<std::uint8_t> controlMethod;  // ControlMethod
    // A MotorControl was about to be written since the last MotorStop, mode
    // change away from Control or reset: closing stops the motor.
    bool driven = false;
    bool keepRunning = false;
    ModePolicy policy;
    std::shared_ptr<const ModeSwitchHook> onSwitch;

    // ------------------------------------------------ lock-free
    std::atomic<bool> interrupted{false};
    std::atomic<std::int32_t> waitIndex{-1};  // the slot a reader may be waiting on

    std::mutex hookMutex;
    std::shared_ptr<const FrameHook> hook;
    std::atomic<bool> hasHook{false};

    // ------------------------------------------------ the reader's own
    QACS_PARA_FORMAT rx{};

    // ------------------------------------------------ operations

    // Opens the port (resolving the bridge's port); under m.
    void OpenLine(std::unique_lock<std::mutex>& lk);
    // The port name: the given one, or the bridge's.
    std::string Resolve() const;

    struct Sent {
        Record reply;
        std::uint8_t id;
        // Samples made (a period begun counts) when the reply came, or when
        // the request went out without a wait: the samples after it are later.
        std::uint64_t samples = 0;
    };
    // A request's payload as the frame carries it.
    struct Payload {
        std::uint8_t bytes[QFMT_MAX_DATA];
        std::uint8_t length;
    };
    // ArgumentError for a record that does not encode.
    static Payload Encode(const Record& request);

    // A request on its way: sent and registered as pending until Finish (or
    // Unregister) takes it off. Lives where the pending list can point at it
    // until then (on the caller's stack, or in a PendingReply).
    struct InFlight {
        Pending p;
        Record request{};
        Payload payload{};
        std::chrono::milliseconds limit{};
        Clock::time_point deadline{};
        std::stop_token stop;
        bool closing = false;
        bool registered = false;  // in `pending` (under m)
        // Taken the way of every request (Perform): what the reply says of
        // the board is kept, and a ModeRun refusal is tried once more.
        bool policy = false;
    };
    // Fills in what the request needs before it is sent.
    void Prime(InFlight& f, const Record& request, const Payload& payload, const CallOptions& call,
               bool closing) const;
    // Takes an ID, registers the request as pending and writes it. Throws
    // Cancelled, PortError, Error (no ID free); then nothing is left registered.
    void Begin(InFlight& f);
    // Waits for the reply until the request's deadline and takes it off the
    // pending list; throws BoardError on an error reply, TimeoutError,
    // Cancelled, PortError.
    Sent Finish(InFlight& f);
    // Takes the request off the pending list (under m); its ID rests for a
    // while unless its reply came. Once only; later calls do nothing.
    void Unregister(InFlight& f);
    // True when Finish would not wait: the reply came, the line is not open,
    // the wait is cancelled (under m; the deadline is the caller's).
    bool Settled(const InFlight& f) const;
    // Takes the frames the port holds now, without waiting, while `done`
    // does not hold and no other thread uses the port (under m).
    void TakeArrived(std::unique_lock<std::mutex>& lk, const std::function<bool()>& done, bool closing);

    // Sends and, with `wait`, waits for the reply; throws BoardError on an
    // error reply. `closing`: part of closing the board, which an interrupt
    // does not stop. Without `wait` a reply that comes counts as late. No
    // check, no mode policy: the library's own requests.
    Sent Exchange(const Record& request, const CallOptions& call, bool closing = false, bool wait = true);
    Sent Exchange(const Record& request, const Payload& payload, const CallOptions& call, bool closing, bool wait);

    // ------------------------------------------------ the board's rules (Rules.cpp)

    enum class Check {
        Full,       // every check
        FieldOnly,  // a setting within its field only (WriteParameterRaw)
    };
    // The way of every request that a caller hands the library (typed calls,
    // Request, Send): checked (ArgumentError, nothing sent), the mode policy
    // applied, sent, and what the reply says of the board kept; once more
    // after the board refused it for its mode (ModeRun), the mode read anew.
    Sent Perform(const Record& request, const CallOptions& call, bool wait = true, Check check = Check::Full);
    // Perform in two halves, for a request whose reply is waited for later
    // (PendingReply): checked, the mode policy applied and sent; then its
    // reply taken, kept and, after a ModeRun refusal, the request tried once
    // more with the mode read anew.
    void StartRequest(InFlight& f, const Record& request, const CallOptions& call, Check check = Check::Full);
    Sent CompleteRequest(InFlight& f);
    // The checks of Perform and what the request changes before its reply says so.
    Payload Prepare(const Record& request, const CallOptions& call, Check check);
    // The mode, ControlMethod and ReplyMode, read when not known.
    Mode KnownMode(const CallOptions& call);
    ControlMethod KnownControlMethod(const CallOptions& call);
    std::uint8_t KnownReplyMode(const CallOptions& call);
    // What a request that went out, and its reply (with `replied`), say of the board (under m).
    void Observe(const Record& request, const Record& reply, bool replied);

    // Waits until `done` holds, reading while no other thread reads. With
    // `drain`, first takes every frame the port holds, then looks at `done`
    // and the deadline. Returns false at the deadline. Throws Cancelled, PortError.
    bool Await(std::unique_lock<std::mutex>& lk, const std::function<bool()>& done, Clock::time_point deadline,
               const std::stop_token& stop, bool closing = false, bool drain = false);
    // As the reader: one QacsWaitRead of up to `waitMs`, its frame handed to
    // its place; the bytes of the frame that came (a refused one too), 0 for
    // none (under m).
    std::uint32_t ReadOnce(std::unique_lock<std::mutex>& lk, std::uint32_t waitMs, bool closing);
    // The port's error flags, counted as line overruns, and the bytes it
    // holds (under m, no reader).
    std::uint32_t PollLineStatus(std::unique_lock<std::mutex>& lk);

    // Takes the port for a call other than the wait, and gives it back (under m).
    void TakePort(std::unique_lock<std::mutex>& lk);
    void GivePort();

    void ThrowIfUnusable() const;
    void Fail(PortError error);  // under m: the line failed
    void Forget();               // under m: a new line or a restarted board: nothing of the old conversation holds

    // The frame with this ID, record and payload length, which came just now (under m).
    void Dispatch(std::uint8_t id, const Record& record, std::uint8_t length);
    void AddPeriodic(const Record& record, Clock::time_point time);
    void EmitPartial();

    void Trace(const FrameEvent& event);
    void Wake();  // wakes every waiter and the reader

    // Stops the periodic replies of the values in `started`. While closing, a
    // failed stop is passed over and the others are still sent.
    void StopReplies(std::uint8_t started, const CallOptions& call, bool closing);

    void Close() noexcept;
    void Reconnect(std::chrono::milliseconds timeout, const std::stop_token& stop);

    Payload CheckRequest(const Record& request, Check check);
    void ApplyModePolicy(Command command, const CallOptions& call);
};

// What a request asks for, for the message of its refusal: "ControlMethod = 9",
// "mode Reset", "value 500"; empty for a request that says nothing more.
std::string RequestDetail(const Record& request);

// Wakes the board's waiters when the stop token is triggered.
class StopWake {
public:
    StopWake(BoardImpl& impl, const std::stop_token& stop);

private:
    struct Callback {
        BoardImpl* impl;
        void operator()() const noexcept { impl->Wake(); }
    };
    std::optional<std::stop_callback<Callback>> callback_;
};

// A deadline `timeout` after `now`, held within a century.
Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout, Clock::time_point now = Clock::now());

constexpr std::uint8_t Code(Command c) { return static_cast<std::uint8_t>(c); }
constexpr std::uint8_t kReplyBit = 0x80;  // a reply's code: its request's with bit 7 set

// A request record of the command, and of the command with an index.
inline Record RecordOf(Command command, std::uint8_t index = 0) {
    Record r;
    QfmtInitDataFormat(&r);
    r.Command = Code(command);
    r.Index = index;
    return r;
}

// The board behind a Board; a moved-from Board is closed.
inline BoardImpl& Use(const std::shared_ptr<BoardImpl>& impl) {
    if (!impl) throw PortError("(moved)", 0, 0, PortError::Reason::Closed, "use");
    return *impl;
}

// Reply modes (None, GetOnly) in which the board carries out motor commands without a reply.
inline bool SilentMotorCommands(std::int64_t replyMode) {
    return replyMode == static_cast<std::uint8_t>(ControlReply::None) ||
           replyMode == static_cast<std::uint8_t>(ControlReply::GetOnly);
}

}  // namespace modelq::detail
