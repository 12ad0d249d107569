/*
 * Picks 8-bit request IDs in rotation and keeps, for each ID, the time until which it is better
 * avoided. Take weighs those times; Abandon and Unasked can only move them later.
 */
#include "FrameIds.hpp"

#include <algorithm>

namespace modelq::detail {

std::optional<std::uint8_t> FrameIds::Take(Clock::time_point now) {
    int fallback = -1;
    for (int step = 1; step <= 255; ++step) {
        // With last_ = 255, step 1 gives 255 % 255 + 1 = 1, so the rotation wraps past 0.
        const auto id = static_cast<std::uint8_t>((last_ + step - 1) % 255 + 1);  // 1..255, after last_
        if (inFlight_.test(id) || periodic_.test(id)) continue;
        if (blocked_[id] <= now) {
            fallback = id;
            break;
        }
        if (fallback < 0 || blocked_[id] < blocked_[static_cast<std::size_t>(fallback)]) fallback = id;
    }
    if (fallback < 0) return std::nullopt;
    const auto id = static_cast<std::uint8_t>(fallback);
    inFlight_.set(id);
    last_ = id;
    return id;
}

void FrameIds::Abandon(std::uint8_t id, Clock::time_point until) {
    inFlight_.reset(id);
    abandoned_[id] = std::max(abandoned_[id], until);
    blocked_[id] = std::max(blocked_[id], until);
}

void FrameIds::Unasked(std::uint8_t id, Clock::time_point now) { blocked_[id] = std::max(blocked_[id], now + memory_); }

}  // namespace modelq::detail
