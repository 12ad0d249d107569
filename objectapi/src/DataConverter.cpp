#include <Orvane/Kinetrix/ModelQ/DataConverter.hpp>

// Every step is its own statement and rounds to double; contraction into
// fused multiply-add is switched off so the results agree to the last bit.
#if defined(__clang__)
#  pragma clang fp contract(off)
#elif defined(__GNUC__)
#  pragma GCC optimize("fp-contract=off")
#endif

namespace Orvane::Kinetrix::ModelQ {

double DataConverter::ToFrequencyKHz(std::int32_t value) noexcept { return static_cast<double>(value) / 1000.0; }

double DataConverter::ToFrequencyMHz(std::int32_t value) noexcept { return static_cast<double>(value) / 1000000.0; }

double DataConverter::ToDutyPercent(std::int32_t value) noexcept { return static_cast<double>(value) / 10.0; }

double DataConverter::ToTemperatureDegC(std::int32_t value) noexcept {
    const double d = static_cast<double>(value) - 3972.0;
    const double p = 0.040272614622057 * d;
    return p + 100.0;
}

double DataConverter::ToCurrentAmpere(std::int32_t value) noexcept {
    const double d = static_cast<double>(value) - 2047.0;
    const double p = 0.005860805860805861 * d;
    return p + 12.0;
}

double DataConverter::ToAbsoluteDegree(std::int32_t roundPulse, std::int32_t value) noexcept {
    // roundPulse * 4 in 32 bits, wrapping like two's complement instead of overflowing.
    const auto pulses = static_cast<std::int32_t>(static_cast<std::uint32_t>(roundPulse) * 4u);
    const double q = static_cast<double>(value) / static_cast<double>(pulses);
    return q * 360.0;
}

double DataConverter::ToRelativeRPM(std::int32_t roundPulse, std::int32_t intervalMinute, std::int32_t value) noexcept {
    double a = static_cast<double>(value) * 1000.0;
    a = a * 60.0;
    a = a / 4.0;
    a = a / static_cast<double>(intervalMinute);
    return a / static_cast<double>(roundPulse);
}

double DataConverter::ToFixedGain(std::int32_t value) noexcept { return static_cast<double>(value) / 1024.0; }

}  // namespace Orvane::Kinetrix::ModelQ
