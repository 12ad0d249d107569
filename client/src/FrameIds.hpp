// Frame IDs of a board's requests. IDs are 8 bits and the reply carries its
// request's ID; a frame that answers no request (a periodic reply, an error
// reply the board sends by itself) carries one too. So a request takes the
// IDs 1 to 255 in turn and passes over:
//  - 0, which the board's own frames may carry when they answer no frame;
//  - IDs of requests still waiting for their reply;
//  - IDs of the periodic replies this board started, while they run;
//  - IDs that a frame no request waited for carried within the last second
//    (periodic replies started by someone else, a far end that streams);
//  - IDs of requests that timed out or were cancelled, for a while, so that
//    a late reply is not taken for the reply of a newer request.
// When every ID is passed over for the last two reasons only, the one free
// soonest is taken.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>

namespace modelq::detail {

class FrameIds {
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameIds(Clock::duration memory = std::chrono::seconds(1)) : memory_(memory) {}

    // The next ID, now in flight; none when all 255 are in flight.
    std::optional<std::uint8_t> Take(Clock::time_point now);
    // The request's reply came, or it was never sent.
    void Done(std::uint8_t id) { inFlight_.reset(id); }
    // The request gave up waiting: its reply may still come until `until`.
    void Abandon(std::uint8_t id, Clock::time_point until);
    // A frame that no request waited for carried this ID.
    void Unasked(std::uint8_t id, Clock::time_point now);
    // Periodic replies were started with this ID, and all of them stopped.
    void HoldForPeriodic(std::uint8_t id) { periodic_.set(id); }
    void PeriodicStopped() { periodic_.reset(); }
    // Within the time a late reply to a given-up request may still come.
    bool Abandoned(std::uint8_t id, Clock::time_point now) const { return abandoned_[id] > now; }
    // Forgets everything (a new line).
    void Reset() { *this = FrameIds(memory_); }

private:
    Clock::duration memory_;
    std::bitset<256> inFlight_;
    std::bitset<256> periodic_;
    std::array<Clock::time_point, 256> blocked_{};    // passed over until then
    std::array<Clock::time_point, 256> abandoned_{};  // a late reply may come until then
    std::uint8_t last_ = 0;
};

}  // namespace modelq::detail
