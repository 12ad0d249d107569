#include "Link.hpp"

#include <algorithm>
#include <cstring>

#include "tables/ParameterTables.hpp"

namespace modelq::detail {

namespace {

constexpr std::uint8_t kControlGetReply = Code(Command::ControlGet) | kReplyBit;
constexpr std::uint8_t kReplyStartReply = Code(Command::ReplyStart) | kReplyBit;
constexpr std::uint8_t kErrorReply = Code(Command::Error);

// What the ring buffer of the port access library holds at most, and what a
// drain takes when the port cannot say how many bytes it holds.
constexpr std::uint64_t kRingBytes = 256;
constexpr std::uint32_t kUnknownHeld = 64 * 1024;
// How long a given-up request's reply may still come.
constexpr auto kLateReplies = std::chrono::seconds(1);
// Pause between attempts to reopen a port that went away. The port access
// library tells of no device that comes back, so Reconnect looks again.
constexpr auto kReopenInterval = std::chrono::milliseconds(100);

// Commands whose reply echoes the request's index.
bool EchoesIndex(std::uint8_t command) {
    const tables::CommandRule* rule = tables::FindRule(command);
    return rule != nullptr && rule->indexed;
}

// Rounds up: 0.3 ms left becomes a wait of 1 ms, not 0, with which Await would go round without
// pausing. The cap of 24 hours (86,400,000 ms) fits 32 bits; a later deadline just takes Await
// several waits.
std::uint32_t WaitMs(Clock::time_point deadline, Clock::time_point now) {
    if (deadline <= now) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 24 * 3600 * 1000));
}

FrameEvent Event(FrameEvent::Kind kind, Clock::time_point time, const QFMT_PARA_COMM_FORMAT& frame,
                 const Record& data) {
    FrameEvent e{};
    e.kind = kind;
    e.time = time;
    e.id = frame.ID;
    e.data = data;
    // A refused frame keeps size 0. For the others the bytes are encoded again, from a copy
    // because the encoder takes a pointer it may write through.
    if (kind != FrameEvent::Kind::Refused) {
        QFMT_PARA_COMM_FORMAT copy = frame;
        std::uint32_t size = 0;
        if (QfmtCreateCommBytes(&copy, &size, e.bytes.data()) == QFMT_None) e.size = static_cast<std::uint8_t>(size);
    }
    return e;
}

}  // namespace

Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout, Clock::time_point now) {
    // 36525 days are 100 years. The clamp keeps now + span from overflowing for a timeout such as
    // milliseconds::max(), and turns a negative timeout into a deadline of now.
    constexpr auto kCentury = std::chrono::hours(24 * 36525);
    const auto span = std::clamp<std::chrono::milliseconds>(
        timeout, std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(kCentury));
    return now + span;
}

BoardImpl::BoardImpl(const BoardOptions& options)
    : bridge(options.bridge),
      baud(options.baudRate),
      timeout(options.timeout),
      capacity(std::max<std::size_t>(1, options.sampleCapacity)),
      requested(options.port),
      port(options.port),
      policy(options.modePolicy),
      onSwitch(options.onModeSwitch ? std::make_shared<const ModeSwitchHook>(options.onModeSwitch) : nullptr) {
    QacsInitFormat(&rx);
}

std::string BoardImpl::Resolve() const {
    if (bridge.empty()) return requested;
    // The bridge's port of any length: the eleventh adapter is ttyUSB10.
    char name[QACS_DETAIL_NAME_SIZE] = {};
    char serial[QACS_SERIAL_SIZE] = {};
    std::memcpy(serial, bridge.data(), std::min(bridge.size(), sizeof serial - 1));
    const std::int32_t rc = QacsGetVcpPortPath(serial, name, sizeof name);
    if (rc != QACS_None) throw Failure(bridge, rc, "find the serial port of bridge");
    return name;
}

void BoardImpl::OpenLine(std::unique_lock<std::mutex>& lk) {
    const Line before = line;
    lk.unlock();
    std::string name;
    Slot opened;
    try {
        const std::string target = Resolve();
        TableLock table;
        opened = table.Open(target, baud, &name);
    } catch (...) {
        lk.lock();
        throw;
    }
    lk.lock();
    if (before != Line::Closed && line == Line::Closed) {
        // Closed while its port was being opened again: the new port goes too.
        lk.unlock();
        {
            TableLock table;
            table.Close(opened);
        }
        lk.lock();
        ThrowIfUnusable();
    }
    port = name;
    slot = opened;
    waitIndex.store(opened.index);
    line = Line::Open;
    failure.reset();
    QacsInitFormat(&rx);
}

void BoardImpl::ThrowIfUnusable() const {
    if (line == Line::Open) return;
    if (failure) throw *failure;
    throw PortError(port, 0, 0, PortError::Reason::Closed, "use");
}

// Only an open line can fail. So the first cause is the one kept, and a line that Close has taken
// does not turn back into Failed, from where Reconnect would open it again.
void BoardImpl::Fail(PortError error) {
    if (line != Line::Open) return;
    line = Line::Failed;
    failure = std::move(error);
    cv.notify_all();
}

void BoardImpl::Forget() {
    ids.Reset();
    periodic = 0;
    starting = 0;
    partial = {};
    mode.reset();
    replyMode.reset();
    controlMethod.reset();
}

// Taking and dropping m before the notification closes the gap between a waiter's check of its
// flags and its wait; a notification falling in that gap would be lost. The caller must not hold
// m.
void BoardImpl::Wake() {
    { std::lock_guard<std::mutex> lock(m); }
    cv.notify_all();
    const std::int32_t index = waitIndex.load();
    if (index >= 0) QacsCancelWait(index);
}

void BoardImpl::Trace(const FrameEvent& event) {
    std::shared_ptr<const FrameHook> h;
    {
        // The copied pointer keeps the hook alive during the call even if it is replaced
        // meanwhile, and the hook runs without hookMutex.
        std::lock_guard<std::mutex> lock(hookMutex);
        h = hook;
    }
    try {
        if (h && *h) (*h)(event);
    } catch (...) {
        // A hook that throws loses its event, not the frame.
    }
}

void BoardImpl::TakePort(std::unique_lock<std::mutex>& lk) {
    // Counted before waiting, so that Await starts no new read while anyone wants the port. The
    // wait releases m, so the caller must check the line again afterwards.
    ++portUsers;
    while (reading || portBusy) {
        // The reader leaves its wait at once (or does not begin it: the cancel is latched).
        if (reading && slot.index >= 0) QacsCancelWait(slot.index);
        cv.wait(lk);
    }
    portBusy = true;
}

// Wakes both the threads queued in TakePort and those in Await, one of which may read once
// portUsers is back to 0.
void BoardImpl::GivePort() {
    portBusy = false;
    --portUsers;
    cv.notify_all();
}

StopWake::StopWake(BoardImpl& impl, const std::stop_token& stop) {
    // If the stop was already requested, emplace runs Wake right here on this thread. Wake locks
    // m, so a StopWake must be built before its thread locks m.
    if (stop.stop_possible()) callback_.emplace(stop, Callback{&impl});
}

// ---------------------------------------------------------------- reading

std::uint32_t BoardImpl::ReadOnce(std::unique_lock<std::mutex>& lk, std::uint32_t waitMs, bool closing) {
    reading = true;
    const Slot s = slot;
    lk.unlock();
    enum class Got { Nothing, Frame, Bad, Lost, Failed } got = Got::Nothing;
    std::int32_t rc = QACS_None;
    int system = 0;
    Clock::time_point at{};
    {
        if (!Intact(s)) {
            got = Got::Lost;
        } else if (closing || !interrupted.load()) {
            rc = QacsWaitRead(s.index, &rx, waitMs);
            if (rc == QACS_None) {
                got = rx.CommFormat.State == QFMT_STATE_COMPLETE ? Got::Frame : Got::Nothing;
            } else if (rc == QACS_CreateFailed || rc == QACS_ConvertFailed) {
                got = Got::Bad;
            } else {
                system = QacsLastSystemError();
                got = Got::Failed;
            }
        }
    }
    if (hasHook.load(std::memory_order_relaxed) && (got == Got::Frame || got == Got::Bad) && (at = Clock::now(), true))
        Trace(Event(got == Got::Frame ? FrameEvent::Kind::Received : FrameEvent::Kind::Refused, at, rx.CommFormat,
                    rx.DataFormat));
    lk.lock();
    reading = false;
    switch (got) {
    case Got::Frame: Dispatch(rx.CommFormat.ID, rx.DataFormat, rx.CommFormat.Length); break;
    case Got::Bad: ++counters.badFrames; break;
    case Got::Lost: Fail(PortError(port, QACS_PortIndexInvalid, 0, PortError::Reason::TableReset, "use")); break;
    case Got::Failed: Fail(PortError(port, rc, system, ReasonOf(system, rc), "read from")); break;
    case Got::Nothing: break;
    }
    cv.notify_all();
    // Start, ID, length and checksum around the payload.
    return got == Got::Frame || got == Got::Bad ? 4u + rx.CommFormat.Length : 0u;
}

std::uint32_t BoardImpl::PollLineStatus(std::unique_lock<std::mutex>& lk) {
    reading = true;  // no other call on the port meanwhile
    const Slot s = slot;
    lk.unlock();
    bool overrun = false;
    std::uint32_t held = kUnknownHeld;
    {
        QACS_PARA_STATUS status{};
        if (Intact(s) && QacsGetStatus(s.index, &status) == QACS_None) {
            overrun = status.Overrun != 0 || status.RxOver != 0;
            held = status.RxBytes;
        }
    }
    lk.lock();
    reading = false;
    if (overrun) ++counters.lineOverruns;
    cv.notify_all();
    return held;
}

bool BoardImpl::Await(std::unique_lock<std::mutex>& lk, const std::function<bool()>& done, Clock::time_point deadline,
                      const std::stop_token& stop, bool closing, bool drain) {
    for (;;) {
        if (drain && !reading && portUsers == 0 && line == Line::Open && (!done() || Clock::now() >= deadline)) {
            // What the port holds already comes first, the deadline after:
            // a wait with no time left takes every frame that has arrived.
            // As much as the port held when it began (and the ring buffer
            // of the port access library), so that a far end that never
            // stops sending cannot hold the wait beyond it.
            drain = false;
            const std::uint64_t budget = std::uint64_t{PollLineStatus(lk)} + kRingBytes;
            std::uint64_t taken = 0;
            while (taken < budget && line == Line::Open && !reading && portUsers == 0 && !stop.stop_requested()) {
                const std::uint32_t size = ReadOnce(lk, 0, closing);
                if (size == 0) break;
                taken += size;
            }
        }
        if (done()) return true;
        if ((!closing && interrupted.load()) || stop.stop_requested()) throw Cancelled();
        ThrowIfUnusable();
        const auto now = Clock::now();
        if (now >= deadline) return false;
        if (reading || portUsers > 0) {
            cv.wait_until(lk, deadline);
            continue;
        }
        // This thread reads until one frame came or its deadline passed.
        ReadOnce(lk, WaitMs(deadline, now), closing);
    }
}

void BoardImpl::Dispatch(std::uint8_t id, const Record& record, std::uint8_t length) {
    const std::uint8_t command = record.Command;
    for (Pending* p : pending) {
        if (p->done || p->id != id) continue;
        if (command != kErrorReply && command != (p->request | kReplyBit)) continue;
        if (command != kErrorReply && p->indexed && record.Index != p->index) continue;
        if (command != kErrorReply && p->echoLength != 0 && length != p->echoLength) {
            // An echo of another length than what was sent: a length byte
            // broken on the way, whose checksum happens to hold. Refused
            // like a malformed frame; the request waits on for its echo.
            ++counters.badFrames;
            return;
        }
        ++counters.framesReceived;
        p->reply = record;
        p->done = true;
        p->samples = sequence + (partial.present != 0 ? 1 : 0);
        ++counters.replies;
        if (command == kReplyStartReply && record.Index < tables::ControlValueCount) {
            const auto bit = static_cast<std::uint8_t>(1u << record.Index);
            if (p->start != 0) {
                periodic |= bit;
                ids.HoldForPeriodic(id);
            } else {
                periodic &= static_cast<std::uint8_t>(~bit);
                if (periodic == 0) ids.PeriodicStopped();
            }
        }
        return;
    }
    ++counters.framesReceived;
    // What no request waited for is kept with its time of arrival (the
    // clock is read only here: a reply needs none).
    const Clock::time_point time = Clock::now();
    if (command == kControlGetReply && record.Index < tables::ControlValueCount) {
        ids.Unasked(id, time);
        ++counters.periodicFrames;
        AddPeriodic(record, time);
        return;
    }
    if ((command & kReplyBit) != 0 && ids.Abandoned(id, time)) {
        ++counters.lateReplies;
        return;
    }
    ids.Unasked(id, time);
    if (command == kErrorReply) {
        ++counters.boardErrors;
        if (boardErrors.size() >= capacity) {
            boardErrors.pop_front();
            ++counters.boardErrorsDropped;
        }
        boardErrors.push_back({time, id, static_cast<ErrorCode>(record.Error)});
        return;
    }
    ++counters.otherFrames;
}

// Gathers single values into one sample. With values 0, 2 and 5 started, periodic is 37: after
// index 2, 37 >> 3 = 4, so the sample stays open; after index 5, 37 >> 6 = 0 and it is emitted.
// When this board started none, periodic is 0 and a sample ends only when an index comes that is
// not above the last.
void BoardImpl::AddPeriodic(const Record& record, Clock::time_point time) {
    const int index = record.Index;
    // A value that comes again, or out of order, begins the next period.
    if (partial.present != 0 && index <= partial.last) EmitPartial();
    const tables::ParameterRow& row = tables::ControlParameters[static_cast<std::size_t>(index)];
    // Copies just this value's bytes to the same offset; fields that did not come stay zero, and
    // present tells which ones count.
    std::memcpy(reinterpret_cast<unsigned char*>(&partial.values) + row.offset,
                reinterpret_cast<const unsigned char*>(&record.Control) + row.offset, row.width);
    partial.present = static_cast<std::uint8_t>(partial.present | (1u << index));
    partial.last = index;
    partial.time = time;
    // The period is complete with the highest value that this board started.
    if (periodic != 0 && (periodic >> (index + 1)) == 0) EmitPartial();
}

void BoardImpl::EmitPartial() {
    if (partial.present == 0) return;
    if (starting != 0) {
        // While the replies start one value after the other, a period
        // carries only those started before it: dropped until the first
        // with all of them.
        if ((partial.present & starting) != starting) {
            ++counters.partialPeriods;
            partial = {};
            return;
        }
        starting = 0;
    }
    if (samples.size() >= capacity) {
        samples.pop_front();
        ++counters.samplesDropped;
    }
    samples.push_back({partial.time, ++sequence, ControlValues::FromMask(partial.present), partial.values});
    ++counters.samples;
    partial = {};
}

// ---------------------------------------------------------------- sending

BoardImpl::Payload BoardImpl::Encode(const Record& request) {
    Payload payload{};
    std::uint32_t length = 0;
    if (QfmtDataFormatToBytes(request, &length, payload.bytes) != QFMT_None)
        throw ArgumentError("the request " + DescribeCommand(request.Command) + " does not encode (index " +
                            std::to_string(request.Index) + ")");
    payload.length = static_cast<std::uint8_t>(length);
    return payload;
}

BoardImpl::Sent BoardImpl::Exchange(const Record& request, const CallOptions& call, bool closing, bool wait) {
    return Exchange(request, Encode(request), call, closing, wait);
}

BoardImpl::Sent BoardImpl::Exchange(const Record& request, const Payload& payload, const CallOptions& call,
                                    bool closing, bool wait) {
    InFlight f;
    Prime(f, request, payload, call, closing);
    Begin(f);
    if (!wait) {
        std::lock_guard<std::mutex> lock(m);
        Unregister(f);
        return {Record{}, f.p.id, sequence + (partial.present != 0 ? 1 : 0)};
    }
    return Finish(f);
}

void BoardImpl::Prime(InFlight& f, const Record& request, const Payload& payload, const CallOptions& call,
                      bool closing) const {
    f.request = request;
    f.payload = payload;
    f.limit = call.timeout.value_or(timeout);
    f.stop = call.stop;
    f.closing = closing;
    Pending& p = f.p;
    p.request = request.Command;
    p.indexed = EchoesIndex(request.Command);
    p.index = request.Index;
    p.start = request.ReplyStart;
    if (request.Command == Code(Command::Test) && request.Index == static_cast<std::uint8_t>(TestItemIndex::EchoData))
        p.echoLength = payload.length;
}

void BoardImpl::Unregister(InFlight& f) {
    if (!f.registered) return;
    f.registered = false;
    pending.erase(std::find(pending.begin(), pending.end(), &f.p));
    if (f.p.done)
        ids.Done(f.p.id);
    else
        ids.Abandon(f.p.id, Clock::now() + std::max<Clock::duration>(kLateReplies, f.limit));
}

bool BoardImpl::Settled(const InFlight& f) const {
    return f.p.done || line != Line::Open || (!f.closing && interrupted.load()) || f.stop.stop_requested();
}

void BoardImpl::TakeArrived(std::unique_lock<std::mutex>& lk, const std::function<bool()>& done, bool closing) {
    // At most what the ring buffer of the port access library holds, so
    // that a far end that never stops sending cannot hold the caller.
    std::uint64_t taken = 0;
    while (taken < kRingBytes && !done() && line == Line::Open && !reading && portUsers == 0) {
        const std::uint32_t size = ReadOnce(lk, 0, closing);
        if (size == 0) break;
        taken += size;
    }
}

void BoardImpl::Begin(InFlight& f) {
    // Encoded once, before, so that a request that does not encode takes no
    // ID; QacsWrite then sends the frame part as it stands (data part command 0).
    QACS_PARA_FORMAT w;
    QfmtInitCommFormat(&w.CommFormat);
    w.DataFormat.Command = 0;
    std::memcpy(w.CommFormat.Data, f.payload.bytes, f.payload.length);
    w.CommFormat.Length = f.payload.length;
    const Clock::time_point start = Clock::now();
    f.deadline = DeadlineAfter(f.limit, start);

    StopWake wake(*this, f.stop);
    std::unique_lock<std::mutex> lk(m);
    if ((!f.closing && interrupted.load()) || f.stop.stop_requested()) throw Cancelled();
    ThrowIfUnusable();
    const std::optional<std::uint8_t> id = ids.Take(start);
    if (!id) throw Error("255 requests are waiting for their replies on " + port);
    f.p.id = *id;
    pending.push_back(&f.p);
    f.registered = true;
    // However the sending fails (with m held): the request is no longer pending.
    struct Unsent {
        BoardImpl& impl;
        InFlight& f;
        bool sent = false;
        ~Unsent() {
            if (!sent) impl.Unregister(f);
        }
    } unsent{*this, f};

    TakePort(lk);
    if (line != Line::Open) {
        GivePort();
        ThrowIfUnusable();
    }
    // From here on the motor may run, whatever becomes of the request.
    if (f.request.Command == Code(Command::MotorControl)) driven = true;
    const Slot s = slot;
    const std::string name = port;
    lk.unlock();
    w.CommFormat.ID = f.p.id;
    std::optional<PortError> failed;
    std::int32_t rc;
    if (!Intact(s))
        failed.emplace(name, QACS_PortIndexInvalid, 0, PortError::Reason::TableReset, "write to");
    else if ((rc = QacsWrite(s.index, &w)) != QACS_None)
        failed.emplace(Failure(name, rc, "write to"));
    if (!failed && hasHook.load(std::memory_order_relaxed))
        Trace(Event(FrameEvent::Kind::Sent, Clock::now(), w.CommFormat, f.request));
    lk.lock();
    GivePort();
    if (failed) {
        Fail(*failed);
        throw *failed;
    }
    ++counters.framesSent;
    unsent.sent = true;  // stays pending until Finish or Unregister
}

BoardImpl::Sent BoardImpl::Finish(InFlight& f) {
    StopWake wake(*this, f.stop);
    std::unique_lock<std::mutex> lk(m);
    struct Done {
        BoardImpl& impl;
        InFlight& f;
        ~Done() { impl.Unregister(f); }
    } done{*this, f};
    if (!Await(
            lk, [&] { return f.p.done; }, f.deadline, f.stop, f.closing)) {
        ++counters.timeouts;
        throw TimeoutError(static_cast<Command>(f.request.Command), f.limit, port);
    }
    if (f.p.reply.Command == kErrorReply)
        throw BoardError(static_cast<Command>(f.request.Command), static_cast<ErrorCode>(f.p.reply.Error),
                         RequestDetail(f.request));
    return {f.p.reply, f.p.id, f.p.samples};
}

// ---------------------------------------------------------------- closing

void BoardImpl::Close() noexcept {
    std::unique_lock<std::mutex> lk(m);
    if (line == Line::Closed) return;
    line = Line::Closed;
    // Replaces an earlier failure, so later calls report a closed port.
    failure.emplace(port, 0, 0, PortError::Reason::Closed, "use");
    cv.notify_all();
    // A reader in QacsWaitRead on this slot is woken (or, about to wait, finds
    // the cancel latched), sees the line closed and gives the role up.
    if (reading && slot.index >= 0) QacsCancelWait(slot.index);
    // Waiters that wake now find the line closed and throw instead of reading. The slot may be
    // closed only once no read or write can still be using its index.
    cv.wait(lk, [&] { return !reading && portUsers == 0; });
    waitIndex.store(-1);
    const Slot s = slot;
    slot = {};
    lk.unlock();
    // Taken after m is released, as everywhere here, so the two locks are never nested. If
    // Reconnect has already cleared the slot, Close on it does nothing.
    TableLock table;
    table.Close(s);
}

void BoardImpl::Reconnect(std::chrono::milliseconds wait, const std::stop_token& stop) {
    const Clock::time_point deadline = DeadlineAfter(wait);
    StopWake wake(*this, stop);
    std::unique_lock<std::mutex> lk(m);
    if (line == Line::Open) return;
    if (line == Line::Closed) ThrowIfUnusable();
    // The reader of the failed line returns at once; then the old slot goes.
    cv.wait(lk, [&] { return !reading && portUsers == 0; });
    if (line == Line::Open) return;  // another thread reconnected meanwhile
    if (slot.index >= 0) {
        const Slot old = slot;
        slot = {};
        waitIndex.store(-1);
        lk.unlock();
        {
            TableLock table;
            table.Close(old);
        }
        lk.lock();
    }
    std::string last = failure ? failure->what() : std::string();
    for (;;) {
        if (interrupted.load() || stop.stop_requested()) throw Cancelled();
        if (line == Line::Open) return;  // another thread reconnected meanwhile
        if (line == Line::Closed) ThrowIfUnusable();
        try {
            OpenLine(lk);
            Forget();
            cv.notify_all();
            return;
        } catch (const Error& e) {
            last = e.what();
        }
        if (Clock::now() >= deadline)
            throw TimeoutError(Command::None, wait, (bridge.empty() ? port : "bridge " + bridge) + " (" + last + ")");
        cv.wait_until(lk, std::min(deadline, Clock::now() + kReopenInterval));
    }
}

}  // namespace modelq::detail
