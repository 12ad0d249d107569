// A whole-number counter that steps by one between 0 and Maximum() and stops
// at either end, recording that it ran into the top or the bottom.
#pragma once

#include <cstdint>

#include "Export.hpp"

namespace Orvane::Libraries::Standard {

class STANDARD_API Counter {
public:
    Counter() noexcept = default;

    // Writing either changes nothing else: no clamping, no flag change.
    std::int32_t Maximum() const noexcept;
    void Maximum(std::int32_t value) noexcept;
    std::int32_t Value() const noexcept;
    void Value(std::int32_t value) noexcept;

    // Set by an Increment that reached Maximum(), cleared by a Decrement that
    // stayed above 0.
    bool IsFull() const noexcept;
    // Set by a Decrement that reached 0, cleared by an Increment that stayed
    // below Maximum().
    bool IsEmpty() const noexcept;

    // Value 0, not full, empty; Maximum stays.
    void Clear() noexcept;
    void Increment() noexcept;
    void Decrement() noexcept;

private:
    std::int32_t val = 0;
    std::int32_t max = 0;
    bool full = false;
    bool empty = true;
};

}  // namespace Orvane::Libraries::Standard
