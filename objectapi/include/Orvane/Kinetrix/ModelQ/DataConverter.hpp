// Conversions of raw board values into physical units for display.
#pragma once

#include <cstdint>

#include "Export.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Stateless; every function converts its integers to double and evaluates in
// a fixed order, rounding after every step, so results agree to the last bit
// on every platform. Division by zero follows IEEE 754 (infinity or NaN).
class MODELQ_API DataConverter {
public:
    DataConverter() = delete;

    // Hertz to kilohertz: value / 1000.
    static double ToFrequencyKHz(std::int32_t value) noexcept;
    // Hertz to megahertz: value / 1000000.
    static double ToFrequencyMHz(std::int32_t value) noexcept;
    // Tenths of a percent to percent: value / 10.
    static double ToDutyPercent(std::int32_t value) noexcept;
    // Temperature reading to degrees Celsius.
    static double ToTemperatureDegC(std::int32_t value) noexcept;
    // Current reading to amperes.
    static double ToCurrentAmpere(std::int32_t value) noexcept;
    // Absolute encoder count to degrees: value / (roundPulse * 4) * 360. The
    // product roundPulse * 4 is formed in 32 bits and wraps like two's
    // complement when it does not fit.
    static double ToAbsoluteDegree(std::int32_t roundPulse, std::int32_t value) noexcept;
    // Relative count over intervalMinute (milliseconds give rpm) to speed:
    // value * 1000 * 60 / 4 / intervalMinute / roundPulse.
    static double ToRelativeRPM(std::int32_t roundPulse, std::int32_t intervalMinute, std::int32_t value) noexcept;
    // Fixed point with 10 fraction bits to a plain number: value / 1024.
    static double ToFixedGain(std::int32_t value) noexcept;
};

}  // namespace Orvane::Kinetrix::ModelQ
