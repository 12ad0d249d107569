// Board: opening and closing, requests and replies, cancelling and tracing.
#include <algorithm>

#include "Link.hpp"

namespace modelq {

using detail::BoardImpl;
using detail::RecordOf;
using detail::Use;

// ---------------------------------------------------------------- lifetime

Board::Board(BoardOptions options) {
    // Both empty or both set compare equal, so one test catches both mistakes; whether the port is
    // empty then picks the message.
    if (options.port.empty() == options.bridge.empty())
        throw ArgumentError(options.port.empty() ? "a board needs a port name or a bridge serial number"
                                                 : "give a board a port name or a bridge serial number, not both");
    if (options.bridge.size() >= QACS_SERIAL_SIZE)
        throw ArgumentError("'" + options.bridge + "' is no bridge serial number (at most 15 characters)");
    if (options.baudRate == 0) throw ArgumentError("baud rate 0");
    auto impl = std::make_shared<BoardImpl>(options);
    std::unique_lock<std::mutex> lk(impl->m);
    // OpenLine works under the lock taken above. The member is set only afterwards, so if opening
    // throws, the shared pointer frees the state and no Board comes into being.
    impl->OpenLine(lk);
    impl_ = std::move(impl);
}

Board::~Board() { Close(); }

Board::Board(Board&&) noexcept = default;

Board& Board::operator=(Board&& other) noexcept {
    // Without this test, assigning a board to itself would close its own line.
    if (this != &other) {
        Close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

// Works in two stages: what has to be undone is copied under the lock, then the lock is released
// before the exchanges with the board start. A board without state, such as one moved from,
// returns at once, which the destructor relies on.
void Board::Close() noexcept {
    if (!impl_) return;
    BoardImpl& d = *impl_;
    bool stopMotor = false, answers = false;
    std::uint8_t periodic = 0;
    {
        std::lock_guard<std::mutex> lock(d.m);
        if (d.line == BoardImpl::Line::Open) {
            stopMotor = d.driven && !d.keepRunning;
            // An unknown reply mode counts as no answer, so the stop below is told to expect a
            // reply only when the mode is known and not silent.
            answers = d.replyMode && !detail::SilentMotorCommands(*d.replyMode);
            periodic = d.periodic;
        }
    }
    // Best effort on the way out, also after an interrupt: the motor stops and
    // the board falls silent. Neither checks nor switches a mode: a board
    // that was driven was last in Control mode.
    if (stopMotor) {
        // An exception leaving this noexcept function would end the program, and a failed stop
        // must not keep the replies from being stopped and the line closed.
        try {
            Record r = RecordOf(Command::MotorStop);
            r.MotorStop = 0;
            d.Exchange(r, {}, true, answers);
        } catch (const std::exception&) {
        }
    }
    // Comes before the close because it still needs the line.
    d.StopReplies(periodic, {}, true);
    d.Close();
}

bool Board::IsOpen() const noexcept {
    if (!impl_) return false;
    std::lock_guard<std::mutex> lock(impl_->m);
    // Any state but Closed counts as open here, while Close() sends its stop only in state Open.
    return impl_->line != BoardImpl::Line::Closed;
}

std::string Board::Port() const {
    if (!impl_) return {};
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->port;
}

const std::string& Board::Bridge() const noexcept {
    // Static, so the returned reference stays valid when there is no state to refer to.
    static const std::string none;
    return impl_ ? impl_->bridge : none;
}

std::uint32_t Board::BaudRate() const noexcept { return impl_ ? impl_->baud : 0; }
std::chrono::milliseconds Board::Timeout() const noexcept {
    return impl_ ? impl_->timeout : std::chrono::milliseconds(0);
}

// ---------------------------------------------------------------- requests

Record Board::Request(const Record& request, const CallOptions& call) {
    return Use(impl_).Perform(request, call).reply;
}

// The false asks for no reply, and the result is dropped.
void Board::Send(const Record& request) { Use(impl_).Perform(request, {}, false); }

void Board::SetModePolicy(ModePolicy policy) noexcept {
    if (!impl_) return;
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->policy = policy;
}

ModePolicy Board::GetModePolicy() const noexcept {
    if (!impl_) return ModePolicy::Switch;
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->policy;
}

void Board::SetModeSwitchHook(ModeSwitchHook hook) {
    BoardImpl& d = Use(impl_);
    std::lock_guard<std::mutex> lock(d.m);
    d.onSwitch = hook ? std::make_shared<const ModeSwitchHook>(std::move(hook)) : nullptr;
}

// ---------------------------------------------------------------- cancelling, tracing

void Board::Interrupt() noexcept {
    if (!impl_) return;
    // Raised before the index is read, so the request to stop stands even when no wait is running.
    // No mutex is taken, so a thread holding one cannot delay the interrupt.
    impl_->interrupted.store(true);
    const std::int32_t index = impl_->waitIndex.load();
    if (index >= 0) QacsCancelWait(index);
}

void Board::ClearInterrupt() noexcept {
    if (impl_) impl_->interrupted.store(false);
}

bool Board::Interrupted() const noexcept { return impl_ && impl_->interrupted.load(); }

void Board::SetFrameHook(FrameHook hook) {
    BoardImpl& d = Use(impl_);
    std::lock_guard<std::mutex> lock(d.hookMutex);
    d.hook = hook ? std::make_shared<const FrameHook>(std::move(hook)) : nullptr;
    // Set while the hook mutex is still held, so flag and pointer agree for whoever holds it; an
    // empty hook clears both.
    d.hasHook.store(d.hook != nullptr);
}

Counters Board::Stats() const {
    if (!impl_) return {};
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->counters;
}

}  // namespace modelq
