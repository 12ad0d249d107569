// The board's motor and control loops on a virtual clock: the temperature
// protection, the zero state and the brake, output limits and anti-windup,
// the Current method's sign, the control period, noise and determinism.
#include "clocked_board.hpp"

#include <Orvane/Kinetrix/ModelQ/DataConverter.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using Orvane::Kinetrix::ModelQ::DataConverter;
using simtest::ClockedBoard;
using C = QFMT_PARA_CONFIG_PARAM;

enum : std::uint8_t { kFree = 1, kBrake = 2, kControl = 3, kTempOver = 4 };

modelq::sim::BoardOptions WithMotor(const char* preset,
                                    std::initializer_list<std::pair<const char*, const char*>> sets = {}) {
    modelq::sim::BoardOptions o;
    o.Motor = *modelq::sim::MotorPreset(preset);
    for (const auto& [key, value] : sets) EXPECT_EQ(modelq::sim::SetMotorParameter(o.Motor, key, value), "") << key;
    return o;
}

void Method(ClockedBoard& b, std::uint8_t method, std::uint16_t p = 1024, std::uint16_t i = 102, std::uint16_t d = 1) {
    b.Set(0x30, &C::ControlMethod, method);
    b.Set(0x32, &C::ProportionalGain, p);
    b.Set(0x33, &C::IntegralGain, i);
    b.Set(0x34, &C::DerivativeGain, d);
}

TEST(BoardMotor, OverTemperatureCutsTheOutputUntilItHasCooled) {
    // A rotor that barely turns: half the supply drives 6 A, 72 W of copper losses.
    ClockedBoard b(WithMotor("small", {{"inertia", "1000"}}));
    b.Mode(3);
    EXPECT_EQ(b.Drive(500).ControlValue, 500);
    b.Run(1000);
    EXPECT_EQ(b.Values().State, kControl);
    EXPECT_NEAR(DataConverter::ToCurrentAmpere(b.Values().Current), 6.0, 0.1);
    int ms = 0;
    while (b.Values().State != kTempOver) {
        b.Run(10);
        ASSERT_LT(ms += 10, 5000);
    }
    // 80 degrees C after 5 s ln(144 / 89): 2.4 s of heating towards 169 degrees C.
    EXPECT_NEAR(b.Ms(), 2400, 150);
    QFMT_PARA_CONTROL_PARAM v = b.Values();
    EXPECT_EQ(v.Output, 0);
    EXPECT_GE(DataConverter::ToTemperatureDegC(v.Temperature), 79.9);
    b.Run(5);
    EXPECT_LT(DataConverter::ToCurrentAmpere(b.Values().Current), 0.01);
    EXPECT_EQ(b.Ask(b.Command(0x05)).Error, 0xB3);  // ControlTempOver
    EXPECT_EQ(b.Drive(400).ControlValue, 400);      // taken for later
    EXPECT_EQ(b.Values().Output, 0);
    // Back below 70 degrees C after 5 s ln(55 / 45), 1 s: the duty asked for last.
    const std::int64_t cut = b.Ms();
    while (b.Values().State == kTempOver) {
        b.Run(10);
        ASSERT_LT(b.Ms() - cut, 3000);
    }
    EXPECT_NEAR(b.Ms() - cut, 1000, 100);
    v = b.Values();
    EXPECT_EQ(v.State, kControl);
    EXPECT_EQ(v.Output, 400);
    EXPECT_LE(DataConverter::ToTemperatureDegC(v.Temperature), 70.1);
}

// Full speed, then the stop: the rotor's run-out shows which way the bridge went.
TEST(BoardMotor, ZeroStateAndBrakeActOnTheMotor) {
    struct Case {
        const char* what;
        std::uint8_t zeroState;
        int stop;  // -1: MotorControl 0; 0 or 1: MotorStop free or brake
        std::uint8_t state;
        bool braked;
    };
    const Case cases[] = {
        {"duty 0, zero state free", 0, -1, kFree, false},
        {"duty 0, zero state brake", 1, -1, kBrake, true},
        {"stop free", 1, 0, kFree, false},
        {"stop with brake", 0, 1, kBrake, true},
    };
    for (const Case& c : cases) {
        ClockedBoard b;
        b.Set(0x21, &C::ZeroState, c.zeroState);
        b.Mode(3);
        b.Drive(1000);
        b.Run(200);
        const std::int32_t before = b.Values().Absolute;
        if (c.stop < 0)
            b.Drive(0);
        else
            b.Stop(c.stop == 1);
        b.Run(6000);  // friction alone stops the free rotor within 4 s
        const QFMT_PARA_CONTROL_PARAM v = b.Values();
        EXPECT_EQ(v.State, c.state) << c.what;
        EXPECT_EQ(v.Relative, 0) << c.what;
        // 396 rad/s: braked, tau 14 ms, about 3500 counts; free, friction alone, 10 times that and more.
        const std::int32_t runOut = v.Absolute - before;
        if (c.braked)
            EXPECT_LT(runOut, 5000) << c.what;
        else
            EXPECT_GT(runOut, 30000) << c.what;
    }
}

TEST(BoardMotor, ClosedLoopOutputStaysWithinTheLimitsAndLeavesThemAtOnce) {
    ClockedBoard b;
    Method(b, 2);                                     // Velocity
    b.Set(0x22, &C::PositiveMax, std::int16_t{300});  // 30 %: about 1100 rpm
    b.Set(0x23, &C::NegativeMax, std::int16_t{-200});
    b.Set(0x36, &C::ReplyPeriod, std::uint16_t{1});
    b.Mode(3);
    b.StartSamples();
    EXPECT_EQ(b.Drive(3000).ControlValue, 3000);  // the target as taken
    b.Run(1000);
    EXPECT_EQ(b.Samples().back().values.Output, 300);
    // A target within reach: with the integral held at the limit the output
    // comes off it at the first period that asks for less.
    b.Samples().clear();
    b.Drive(500);
    b.Run(300);
    const auto& s = b.Samples();
    ASSERT_GT(s.size(), 250u);
    EXPECT_LT(s[1].values.Output, 300);
    int lowest = 1000;
    for (const auto& x : s) lowest = std::min<int>(lowest, x.values.Output);
    EXPECT_EQ(lowest, -200);  // braking towards 500 rpm at the negative limit
    EXPECT_NEAR(s.back().values.Relative * 15.0, 500, 15);
}

TEST(BoardMotor, CurrentMethodTakesTheSignAndReadsTheMagnitude) {
    for (const std::int32_t target : {1000, -1000}) {
        ClockedBoard b(WithMotor("flywheel"));  // ten times the inertia: the speed builds slowly
        Method(b, 1);
        b.Mode(3);
        b.Drive(target);
        b.Run(50);
        const QFMT_PARA_CONTROL_PARAM v = b.Values();
        EXPECT_NEAR(DataConverter::ToCurrentAmpere(v.Current), 1.0, 0.03) << target;
        EXPECT_GT(v.Relative * target, 0) << target;  // turning the target's way
        EXPECT_GT(v.Output * target, 0) << target;
    }
}

TEST(BoardMotor, RelativeIsTheCountOfOneControlPeriod) {
    std::int32_t relative[2] = {};
    for (int i = 0; i < 2; ++i) {
        ClockedBoard b;
        b.Set(0x31, &C::ControlPeriod, std::uint16_t(i == 0 ? 1 : 10));
        b.Mode(3);
        b.Drive(500);
        b.Run(300);
        relative[i] = b.Values().Relative;
    }
    EXPECT_NEAR(relative[0], 125, 3);  // half of the small motor's 252 counts per ms
    EXPECT_NEAR(relative[1], 10 * relative[0], 10);
}

std::vector<std::uint8_t> Session(std::optional<std::uint64_t> seed) {
    modelq::sim::BoardOptions o;
    o.NoiseSeed = seed;
    ClockedBoard b(o);
    std::vector<std::uint8_t> bytes;
    Method(b, 2);
    b.Set(0x36, &C::ReplyPeriod, std::uint16_t{1});
    b.Mode(3);
    b.StartSamples();
    b.Drive(1500);
    b.Run(100);
    for (const auto& s : b.Samples()) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&s.values);
        bytes.insert(bytes.end(), p, p + sizeof s.values);
    }
    return bytes;
}

TEST(BoardMotor, NoiseComesFromItsSeedAndRunsRepeat) {
    EXPECT_EQ(Session(std::nullopt), Session(std::nullopt));
    EXPECT_EQ(Session(7), Session(7));
    EXPECT_NE(Session(7), Session(8));
    EXPECT_NE(Session(7), Session(std::nullopt));
    // At rest: without noise the readings hold still; with it they jitter.
    for (const bool noisy : {false, true}) {
        modelq::sim::BoardOptions o;
        if (noisy) o.NoiseSeed = 1;
        ClockedBoard b(o);
        bool moved = false;
        const QFMT_PARA_CONTROL_PARAM first = b.Values();
        for (int k = 0; k < 50; ++k) {
            const QFMT_PARA_CONTROL_PARAM v = b.Values();
            moved |= v.Absolute != first.Absolute || v.Current != first.Current;
        }
        EXPECT_EQ(moved, noisy);
    }
}

TEST(BoardMotor, ACallerFarAheadHasTheTimeBeyondASecondSkipped) {
    ClockedBoard b;
    b.Mode(3);
    b.Drive(1000);
    b.Run(500);
    const std::int32_t before = b.Values().Absolute;
    b.Jump(std::chrono::hours(10));  // one second of motion, not ten hours
    const std::int32_t moved = b.Values().Absolute - before;
    EXPECT_NEAR(moved, 252000, 3000);
    EXPECT_GE(b.Board().PollTimeoutMs(ClockedBoard::Clock::time_point{} + std::chrono::hours(11)), 0);
}

}  // namespace
