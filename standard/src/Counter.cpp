/*
 * Moves a value one step at a time and pins it to max or to 0 when a step reaches or passes that
 * end.
 */
#include "Orvane/Libraries/Standard/Counter.hpp"

namespace Orvane::Libraries::Standard {

namespace {
// One step in 32-bit two's complement: the greatest value plus one is the least.
std::int32_t Step(std::int32_t value, std::int32_t delta) noexcept {
    // Unsigned addition wraps by definition, while overflow in signed arithmetic would be
    // undefined.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + static_cast<std::uint32_t>(delta));
}
}  // namespace

std::int32_t Counter::Maximum() const noexcept { return max; }
void Counter::Maximum(std::int32_t value) noexcept { max = value; }
std::int32_t Counter::Value() const noexcept { return val; }
void Counter::Value(std::int32_t value) noexcept { val = value; }
bool Counter::IsFull() const noexcept { return full; }
bool Counter::IsEmpty() const noexcept { return empty; }

void Counter::Clear() noexcept {
    val = 0;
    full = false;
    empty = true;
}

void Counter::Increment() noexcept {
    const std::int32_t v = Step(val, 1);
    if (v < max) {
        val = v;
        empty = false;
    } else {
        // This also pulls down a value set above max. With max 3 and val 2, v is 3, so full is
        // set.
        val = max;
        full = true;
    }
}

void Counter::Decrement() noexcept {
    const std::int32_t v = Step(val, -1);
    if (v > 0) {
        val = v;
        full = false;
    } else {
        val = 0;
        empty = true;
    }
}

}  // namespace Orvane::Libraries::Standard
