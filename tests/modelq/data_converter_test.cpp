/*
 * Compares the unit conversions with expected doubles bit by bit, including division by zero. A
 * last test pins how the pulse product behaves when it overflows.
 */
#include <Orvane/Kinetrix/ModelQ/DataConverter.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

using Orvane::Kinetrix::ModelQ::DataConverter;

namespace {

// Equal bits are stricter than ==: 0.0 and -0.0 differ here, and no rounding tolerance is left.
std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

}  // namespace

TEST(DataConverter, ExamplesAgreeToTheLastBit) {
    struct Row {
        const char* what;
        std::function<double()> call;
        double expected;
    };
    // Angles are count * 360 / (pulses * 4): -1000 at 1000 pulses gives -90, and 6000 gives 540,
    // so full turns are not removed. The rpm row works out as 40 / 4000 * 60000 / 10 = 60, and the
    // gain as 1536 / 1024 = 1.5. A zero divisor gives an infinity with the sign of the count
    // instead of an exception.
    const Row rows[] = {
        {"temperature 3972", [] { return DataConverter::ToTemperatureDegC(3972); }, 100.0},
        {"temperature 0", [] { return DataConverter::ToTemperatureDegC(0); }, -59.96282527881041},
        {"temperature 4095", [] { return DataConverter::ToTemperatureDegC(4095); }, 104.95353159851301},
        {"current 2047", [] { return DataConverter::ToCurrentAmpere(2047); }, 12.0},
        {"current 0", [] { return DataConverter::ToCurrentAmpere(0); }, 0.00293040293040292},
        {"current 4095", [] { return DataConverter::ToCurrentAmpere(4095); }, 24.002930402930403},
        {"angle 4000/1000", [] { return DataConverter::ToAbsoluteDegree(1000, 4000); }, 360.0},
        {"angle -1000/1000", [] { return DataConverter::ToAbsoluteDegree(1000, -1000); }, -90.0},
        {"angle 6000/1000", [] { return DataConverter::ToAbsoluteDegree(1000, 6000); }, 540.0},
        {"rpm 1000,10,40", [] { return DataConverter::ToRelativeRPM(1000, 10, 40); }, 60.0},
        {"rpm 500,100,1", [] { return DataConverter::ToRelativeRPM(500, 100, 1); }, 0.3},
        {"gain 1536", [] { return DataConverter::ToFixedGain(1536); }, 1.5},
        {"duty -255", [] { return DataConverter::ToDutyPercent(-255); }, -25.5},
        {"kHz 20000", [] { return DataConverter::ToFrequencyKHz(20000); }, 20.0},
        {"MHz 48000000", [] { return DataConverter::ToFrequencyMHz(48000000); }, 48.0},
        {"kHz 1", [] { return DataConverter::ToFrequencyKHz(1); }, 0.001},
        {"angle 0/0", [] { return DataConverter::ToAbsoluteDegree(0, 5); }, std::numeric_limits<double>::infinity()},
        {"angle -5/0", [] { return DataConverter::ToAbsoluteDegree(0, -5); }, -std::numeric_limits<double>::infinity()},
        {"rpm interval 0", [] { return DataConverter::ToRelativeRPM(1000, 0, 1); },
         std::numeric_limits<double>::infinity()},
    };
    for (const Row& row : rows) {
        const double got = row.call();
        EXPECT_EQ(Bits(got), Bits(row.expected)) << row.what << ": " << got;
    }
    // Zero divided by zero is NaN, which has many bit patterns, so isnan replaces the bit
    // comparison.
    EXPECT_TRUE(std::isnan(DataConverter::ToAbsoluteDegree(0, 0)));
    EXPECT_TRUE(std::isnan(DataConverter::ToRelativeRPM(0, 10, 0)));
}

TEST(DataConverter, PulseProductWrapsInThirtyTwoBits) {
    // 0x40000000 * 4 wraps to 0 in 32 bits, 0x20000000 * 4 to INT32_MIN.
    EXPECT_EQ(Bits(DataConverter::ToAbsoluteDegree(0x40000000, 1)), Bits(std::numeric_limits<double>::infinity()));
    // With the product wrapped to INT32_MIN the quotient is exactly 1, hence 360; an unwrapped
    // product would give -360. The smallest int is written as a subtraction because 2147483648
    // does not fit an int literal.
    EXPECT_EQ(Bits(DataConverter::ToAbsoluteDegree(0x20000000, -2147483647 - 1)), Bits(360.0));
}
