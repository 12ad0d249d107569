// Board: periodic replies, the samples they make, and subscriptions.
#include <cstdio>
#include <thread>

#include "Link.hpp"
#include "tables/ParameterTables.hpp"

namespace modelq {

namespace detail {

// Bit i of started stands for control value i: 0b101 sends a stop for values 0 and 2. An ordinary
// stop goes through Perform, with its checks and the mode policy; a closing one goes straight to
// Exchange, so that closing does not switch the board's mode.
void BoardImpl::StopReplies(std::uint8_t started, const CallOptions& call, bool closing) {
    for (std::uint8_t i = 0; i < tables::ControlValueCount; ++i) {
        if ((started & (1u << i)) == 0) continue;
        Record r = RecordOf(Command::ReplyStart, i);
        r.ReplyStart = 0;
        try {
            if (closing)
                Exchange(r, call, true);
            else
                Perform(r, call);
        } catch (const std::exception&) {
            // While closing, a failed stop is passed over so that the next value still gets its
            // own. Otherwise the first failure leaves the loop, and the values after it are not
            // asked to stop.
            if (!closing) throw;
        }
    }
}

}  // namespace detail

using detail::BoardImpl;
using detail::RecordOf;
using detail::Use;

namespace {

// Looked up once, when the statics are initialised. The name has to match a row of
// ConfigParameters(), since the result is dereferenced at once.
const Parameter& kReplyPeriod = *FindParameter(ConfigParameters(), "ReplyPeriod");

}  // namespace

// Pure arithmetic, nothing is sent. A value 4 bytes wide makes a frame of 4 + 2 + 4 = 10 bytes,
// 100 bits on the line; every 1 ms that is 100000 bit/s, which fits 115200. Two such values need
// 200000 bit/s, and the warning says 1.7 times.
LineLoad PeriodicLoad(ControlValues values, std::uint16_t periodMs, std::uint32_t baud) {
    LineLoad load;
    load.values = values;
    load.periodMs = periodMs;
    load.lineBitsPerSecond = baud;
    int count = 0;
    for (const tables::ParameterRow& row : tables::ControlParameters) {
        if (!values.Has(static_cast<ControlParameterIndex>(row.index))) continue;
        // Frame: start, ID, length, checksum; payload: command, index, value.
        load.bytesPerPeriod += 4 + 2 + row.width;
        ++count;
    }
    // A period of 0 would divide by zero below. The result then carries the bytes per period, but
    // its rate and fits keep their initial values.
    if (periodMs == 0) return load;
    // 8N1: ten bits on the line per byte.
    load.bitsPerSecond = std::uint64_t{load.bytesPerPeriod} * 10 * 1000 / periodMs;
    load.fits = load.bitsPerSecond <= baud;
    if (!load.fits) {
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, "%.1f", static_cast<double>(load.bitsPerSecond) / baud);
        load.warning = "periodic replies of " + std::to_string(count) + (count == 1 ? " value" : " values") +
                       " every " + std::to_string(periodMs) + " ms need " + std::to_string(load.bitsPerSecond) +
                       " bit/s, " + ratio + " times what " + std::to_string(baud) +
                       " bit/s carries: the board falls behind or drops replies (choose a longer period, fewer "
                       "values or a higher rate)";
    }
    return load;
}

// Both arguments are checked before anything is sent. Without periodMs the board keeps the period
// it has, and that one is used for the load. A load the line cannot carry is not refused: the
// replies are started, and the warning comes back with the result.
LineLoad Board::StartPeriodic(ControlValues values, std::optional<std::uint16_t> periodMs, const CallOptions& call) {
    if (values.Empty() || !values.Valid())
        throw ArgumentError("periodic replies need a mask of control values within " +
                            std::to_string(kControlValueMask) + ", not " + std::to_string(values.Mask()));
    if (periodMs && *periodMs == 0) throw ArgumentError("a reply period of 0 ms");
    BoardImpl& d = Use(impl_);
    // A new period is a setting (Config mode), the replies come in Control
    // mode: the mode policy decides both, as for every request.
    std::int64_t period = ReadParameter(kReplyPeriod, call);
    // Written only when it differs, because the write may take the board out of Control mode,
    // which stops the motor and the replies already running.
    if (periodMs && period != *periodMs) period = WriteParameter(kReplyPeriod, *periodMs, call);
    {
        std::lock_guard<std::mutex> lock(d.m);
        // Taken after the period is settled, since a switch out of Control mode clears d.periodic.
        // Values still running are kept in the set: with 0b001 running and 0b110 asked for, it
        // becomes 0b111.
        d.starting = static_cast<std::uint8_t>(d.periodic | values.Mask());
    }
    try {
        for (std::uint8_t i = 0; i < tables::ControlValueCount; ++i) {
            if (!values.Has(static_cast<ControlParameterIndex>(i))) continue;
            Record r = RecordOf(Command::ReplyStart, i);
            r.ReplyStart = 1;
            // Perform applies the mode policy to each request, so the first one may be what brings
            // the board into Control mode.
            d.Perform(r, call);
        }
    } catch (...) {
        // Not all of them started: no period would ever be whole.
        std::lock_guard<std::mutex> lock(d.m);
        // Only the expectation is withdrawn. Values that did start are not stopped here;
        // StopPeriodic does that, going by d.periodic.
        d.starting = 0;
        throw;
    }
    LineLoad load = PeriodicLoad(values, static_cast<std::uint16_t>(period), d.baud);
    // A pseudo-terminal moves bytes as fast as both ends take them, whatever its rate.
    if (Port().rfind("pts/", 0) == 0) load.warning.clear();
    return load;
}

void Board::StopPeriodic(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    std::uint8_t started;
    {
        std::lock_guard<std::mutex> lock(d.m);
        // Copied under the lock, which is then released: StopReplies ends in Perform, which locks
        // the same mutex itself and would deadlock if it were still held.
        started = d.periodic;
        d.starting = 0;
    }
    d.StopReplies(started, call, false);
}

ControlValues Board::PeriodicValues() const noexcept {
    if (!impl_) return {};
    std::lock_guard<std::mutex> lock(impl_->m);
    return ControlValues::FromMask(impl_->periodic);
}

std::optional<Sample> Board::WaitSample(std::chrono::milliseconds timeout, std::stop_token stop) {
    std::vector<Sample> one;
    // Takes one sample from the queue; later ones stay there for the next call.
    if (WaitSamples(one, 1, timeout, std::move(stop)) == 0) return std::nullopt;
    return one.front();
}

// Waits only until there is a first sample, then takes what is queued, oldest first, up to most:
// of 5 queued with most 3, it returns 3 and leaves 2. They are appended to out, which is not
// cleared. 0 means that the time ran out, or that most was 0.
std::size_t Board::WaitSamples(std::vector<Sample>& out, std::size_t most, std::chrono::milliseconds timeout,
                               std::stop_token stop) {
    BoardImpl& d = Use(impl_);
    const Clock::time_point deadline = detail::DeadlineAfter(timeout);
    // Keep this order: wake is made before the mutex is locked and, being declared first, is
    // destroyed after lk has released it.
    detail::StopWake wake(d, stop);
    std::unique_lock<std::mutex> lk(d.m);
    if (!d.Await(
            lk, [&] { return !d.samples.empty(); }, deadline, stop, false, true))
        return 0;
    std::size_t n = 0;
    while (n < most && !d.samples.empty()) {
        out.push_back(d.samples.front());
        d.samples.pop_front();
        ++n;
    }
    return n;
}

// Takes the oldest error event off the same queue that a subscription empties, so each event
// reaches only one of them.
std::optional<BoardErrorEvent> Board::WaitBoardError(std::chrono::milliseconds timeout, std::stop_token stop) {
    BoardImpl& d = Use(impl_);
    const Clock::time_point deadline = detail::DeadlineAfter(timeout);
    detail::StopWake wake(d, stop);
    std::unique_lock<std::mutex> lk(d.m);
    if (!d.Await(
            lk, [&] { return !d.boardErrors.empty(); }, deadline, stop, false, true))
        return std::nullopt;
    BoardErrorEvent e = d.boardErrors.front();
    d.boardErrors.pop_front();
    return e;
}

// ---------------------------------------------------------------- subscriptions

namespace detail {
struct SubscriptionState {
    // Shared with the thread, which may outlive this state when a listener
    // stopped its own subscription (the thread is then detached).
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
    std::jthread thread;
};
}  // namespace detail

Subscription::Subscription() noexcept = default;
Subscription::Subscription(std::unique_ptr<detail::SubscriptionState> state) noexcept : state_(std::move(state)) {}
Subscription::Subscription(Subscription&&) noexcept = default;

// The subscription held so far is stopped first, which waits for its running listener to return.
// The test for self-assignment keeps a move onto itself from ending it.
Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        Stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

// Not left to the jthread's own destructor, which joins: a subscription destroyed from its own
// listener would then have its thread join itself.
Subscription::~Subscription() { Stop(); }

// May be called repeatedly: the state is kept, and a thread already joined or detached is no
// longer joinable. After a join Active() is false; after a detach it stays true until the thread
// has run to its end.
void Subscription::Stop() noexcept {
    if (!state_) return;
    state_->thread.request_stop();
    if (state_->thread.joinable()) {
        if (state_->thread.get_id() == std::this_thread::get_id())
            state_->thread.detach();  // stopped from its own listener: it ends when the listener returns
        else
            state_->thread.join();
    }
}

// Also turns false without Stop, when the thread ended because of a failure.
bool Subscription::Active() const noexcept { return state_ && state_->active->load(); }

Subscription Board::Subscribe(Listener listener) {
    std::shared_ptr<BoardImpl> impl = impl_;
    // Checked here, in the caller's thread, so that a Board that cannot be used is reported by
    // Subscribe itself and not through listener.failed.
    Use(impl);
    auto state = std::make_unique<detail::SubscriptionState>();
    // The thread holds its own reference to the BoardImpl and to the active flag, so both outlast
    // the Board and the Subscription if it is detached.
    state->thread = std::jthread([impl, active = state->active, listener = std::move(listener)](std::stop_token stop) {
        std::vector<Sample> samples;
        std::vector<BoardErrorEvent> errors;
        BoardImpl& d = *impl;
        try {
            while (!stop.stop_requested()) {
                samples.clear();
                errors.clear();
                {
                    detail::StopWake wake(d, stop);
                    std::unique_lock<std::mutex> lk(d.m);
                    // The minute is no limit of the subscription: when it passes with nothing
                    // queued, the loop simply waits again.
                    const bool any = d.Await(
                        lk, [&] { return !d.samples.empty() || !d.boardErrors.empty(); },
                        detail::DeadlineAfter(std::chrono::minutes(1)), stop, false, true);
                    if (!any) continue;
                    // Both queues are emptied under the lock and the listeners called after it is
                    // released, so a listener can call the Board's methods, and new samples can
                    // queue up meanwhile.
                    samples.assign(d.samples.begin(), d.samples.end());
                    d.samples.clear();
                    errors.assign(d.boardErrors.begin(), d.boardErrors.end());
                    d.boardErrors.clear();
                }
                // In the order they came.
                auto e = errors.begin();
                // Merges two queues by time, an error before a sample of the same time: errors at
                // 1 and 5 with samples at 3, 5 and 8 come out as error 1, sample 3, error 5,
                // sample 5, sample 8. A stop is not looked at in here, so a batch once taken is
                // delivered whole.
                for (const Sample& sample : samples) {
                    for (; e != errors.end() && e->time <= sample.time; ++e)
                        if (listener.boardError) listener.boardError(*e);
                    if (listener.sample) listener.sample(sample);
                }
                for (; e != errors.end(); ++e)
                    if (listener.boardError) listener.boardError(*e);
            }
        } catch (const Cancelled&) {
        } catch (...) {
            // An exception thrown by a sample or error listener ends up here too and ends the
            // subscription. Active() is still true while failed runs.
            if (listener.failed) listener.failed(std::current_exception());
        }
        active->store(false);
    });
    return Subscription(std::move(state));
}

}  // namespace modelq
