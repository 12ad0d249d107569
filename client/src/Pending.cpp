// Requests whose replies are waited for later: Board::Start, PendingReply,
// and the waits for several of them, on one board or many.
#include <algorithm>

#include "Link.hpp"
#include "tables/ParameterTables.hpp"

namespace modelq {

namespace detail {

// A request under way and the board it went to. Its stop token wakes the
// board's waiters for as long as the request is pending, whoever waits.
struct PendingState {
    explicit PendingState(std::shared_ptr<BoardImpl> board) : impl(std::move(board)) {}
    PendingState(const PendingState&) = delete;
    PendingState& operator=(const PendingState&) = delete;
    ~PendingState() {
        std::lock_guard<std::mutex> lock(impl->m);
        impl->Unregister(f);
    }

    std::shared_ptr<BoardImpl> impl;
    BoardImpl::InFlight f;
    std::optional<StopWake> wake;
};

namespace {

// Waits on the request's board until it is settled or `until` (at most its
// deadline) passed. Throws Cancelled when `stop` is triggered, and nothing
// for what ends the request itself: Get says that.
void WaitOn(PendingState& st, Clock::time_point until, const std::stop_token& stop) {
    BoardImpl& d = *st.impl;
    StopWake wake(d, stop);
    std::unique_lock<std::mutex> lk(d.m);
    d.Await(
        lk, [&] { return d.Settled(st.f); }, std::min(until, st.f.deadline), stop, false);
}

}  // namespace

}  // namespace detail

using detail::PendingState;

PendingReply::PendingReply() noexcept = default;
PendingReply::PendingReply(std::unique_ptr<PendingState> state) noexcept : state_(std::move(state)) {}
PendingReply::~PendingReply() = default;
PendingReply::PendingReply(PendingReply&&) noexcept = default;
PendingReply& PendingReply::operator=(PendingReply&&) noexcept = default;

bool PendingReply::Valid() const noexcept { return state_ != nullptr; }

bool PendingReply::Ready() {
    if (!state_) return false;
    PendingState& st = *state_;
    detail::BoardImpl& d = *st.impl;
    std::unique_lock<std::mutex> lk(d.m);
    const auto settled = [&] { return d.Settled(st.f); };
    d.TakeArrived(lk, settled, false);
    return settled() || Clock::now() >= st.f.deadline;
}

Record PendingReply::Get() {
    if (!state_) throw PortError("(none)", 0, 0, PortError::Reason::Closed, "take the reply of");
    const std::unique_ptr<PendingState> st = std::move(state_);
    return st->impl->CompleteRequest(st->f).reply;
}

PendingReply Board::Start(const Record& request, const CallOptions& call) {
    detail::BoardImpl& d = detail::Use(impl_);
    auto st = std::make_unique<PendingState>(impl_);
    d.StartRequest(st->f, request, call);
    st->wake.emplace(d, call.stop);
    return PendingReply(std::move(st));
}

void WaitAll(std::span<PendingReply> pending, std::stop_token stop) {
    // In turn: while one board is waited for, the replies of the others
    // wait in their ports and are taken at once when their turn comes.
    for (PendingReply& r : pending) {
        if (r.state_) detail::WaitOn(*r.state_, Clock::time_point::max(), stop);
    }
    if (stop.stop_requested()) throw Cancelled();
}

std::size_t WaitAny(std::span<PendingReply> pending, std::stop_token stop) {
    if (std::none_of(pending.begin(), pending.end(), [](const PendingReply& r) { return r.Valid(); }))
        throw ArgumentError("WaitAny needs at least one request under way");
    // The port access library waits on one port at a time: each board in
    // turn is looked at (what has arrived taken) and then waited on for a
    // slice, so that a reply elsewhere is seen within about one slice.
    constexpr auto kSlice = std::chrono::milliseconds(1);
    std::size_t turn = 0;
    for (;;) {
        if (stop.stop_requested()) throw Cancelled();
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].Ready()) return i;
        }
        while (!pending[turn].Valid()) turn = (turn + 1) % pending.size();
        PendingState& st = *pending[turn].state_;
        detail::WaitOn(st, Clock::now() + kSlice, stop);
        if (pending[turn].Ready()) return turn;
        turn = (turn + 1) % pending.size();
    }
}

std::vector<QFMT_PARA_CONTROL_PARAM> ReadControlValues(std::span<Board* const> boards, const CallOptions& call) {
    constexpr std::size_t kValues = tables::ControlValueCount;
    std::vector<PendingReply> pending;
    pending.reserve(boards.size() * kValues);
    std::exception_ptr first;
    std::vector<std::exception_ptr> failed(boards.size());
    for (std::size_t b = 0; b < boards.size(); ++b) {
        for (const tables::ParameterRow& row : tables::ControlParameters) {
            try {
                pending.push_back(boards[b]->Start(detail::RecordOf(Command::ControlGet, row.index), call));
            } catch (...) {
                // The board's other requests are not sent; those of the others are.
                failed[b] = std::current_exception();
                pending.resize((b + 1) * kValues);
                break;
            }
        }
    }
    WaitAll(pending, call.stop);
    std::vector<QFMT_PARA_CONTROL_PARAM> values(boards.size());
    for (std::size_t b = 0; b < boards.size(); ++b) {
        for (std::size_t i = 0; i < kValues; ++i) {
            PendingReply& p = pending[b * kValues + i];
            if (!p.Valid()) continue;
            try {
                const Record r = p.Get();
                const tables::ParameterRow& row = tables::ControlParameters[i];
                tables::SetFieldValue(&values[b], row, tables::FieldValue(&r.Control, row));
            } catch (...) {
                if (!failed[b]) failed[b] = std::current_exception();
            }
        }
        if (failed[b] && !first) first = failed[b];
    }
    if (first) std::rethrow_exception(first);
    return values;
}

}  // namespace modelq
