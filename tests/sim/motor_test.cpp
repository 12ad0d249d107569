// The motor model against exact solutions, and its parameters.
#include "modelq/sim/Motor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

using modelq::sim::Motor;
using modelq::sim::MotorParameters;
using Bridge = Motor::Bridge;

constexpr double kH = Motor::kStepSeconds;

MotorParameters Ideal() { return *modelq::sim::MotorPreset("ideal"); }

// Time at which a rising series first reaches `level`, between the samples.
double Crossing(const std::vector<double>& y, double level) {
    for (std::size_t k = 1; k < y.size(); ++k)
        if (y[k] >= level) return kH * (static_cast<double>(k - 1) + (level - y[k - 1]) / (y[k] - y[k - 1]));
    return NAN;
}

// Without inductance and Coulomb friction the speed after a voltage step is
// first order: w(t) = w_end (1 - exp(-t / tau)), tau = J R / (Kt Ke + b R).
TEST(MotorExact, OpenLoopStepIsFirstOrderWithoutInductance) {
    for (const double duty : {1.0, 0.3, -0.6}) {
        const MotorParameters p = Ideal();
        const double tau =
            p.inertia * p.resistance / (p.torqueConstant * p.backEmfConstant + p.viscousFriction * p.resistance);
        const double end = duty * p.supplyVoltage * p.torqueConstant /
                           (p.torqueConstant * p.backEmfConstant + p.viscousFriction * p.resistance);
        Motor m(p);
        std::vector<double> speed{0};
        double worst = 0;
        for (int k = 1; k <= static_cast<int>(10 * tau / kH); ++k) {
            m.Step(Bridge::Driven, duty);
            speed.push_back(m.Speed() / end);  // normalised: rises from 0 to 1 whatever the sign
            worst = std::max(worst, std::fabs(speed.back() - (1 - std::exp(-k * kH / tau))));
        }
        const double rise = Crossing(speed, 0.9) - Crossing(speed, 0.1);
        EXPECT_NEAR(rise, tau * std::log(9.0), 0.02 * tau * std::log(9.0)) << duty;
        EXPECT_NEAR(speed.back(), 1.0 - std::exp(-10.0), 0.02) << duty;
        // The discretisation is exact for a linear motor: rounding only.
        EXPECT_LT(worst, 1e-9) << duty;
        // Encoder counts are the integral of the speed: w_end (t - tau (1 - exp(-t / tau))).
        const double t = speed.size() * kH - kH;
        const double counts = end * (t - tau * (1 - std::exp(-t / tau))) * 4000 / (2 * std::numbers::pi);
        EXPECT_NEAR(m.Counts(), counts, 1e-6 * std::fabs(counts)) << duty;
    }
}

// With the bridge open and the current gone, friction alone brakes the rotor:
// J dw/dt = -b w - Tc, so w(t) = (w0 + Tc / b) exp(-b t / J) - Tc / b until it
// stands at t = J / b ln((w0 + Tc / b) / (Tc / b)), where it stays.
TEST(MotorExact, FreeRotorDecaysByFrictionAlone) {
    MotorParameters p;  // the small motor: inductance and Coulomb friction
    p.viscousFriction = 2e-4;
    Motor m(p);
    for (int k = 0; k < 2000; ++k) m.Step(Bridge::Driven, 0.8);
    int k = 0;
    while (m.Current() != 0) {  // the diodes return the winding's current first
        m.Step(Bridge::Free, 0);
        ASSERT_LT(++k, 200);
    }
    const double w0 = m.Speed(), c0 = m.Counts(), J = p.inertia, b = p.viscousFriction, tc = p.coulombFriction;
    ASSERT_GT(w0, 100);
    const double stop = J / b * std::log((w0 + tc / b) / (tc / b));
    const double energy = J * w0 * w0 / 2;
    double lost = 0;  // friction's work, step by step
    for (k = 1; k * kH < stop + 0.05; ++k) {
        const double w = m.Speed();
        m.Step(Bridge::Free, 0);
        const double t = k * kH;
        const double exact = t < stop ? (w0 + tc / b) * std::exp(-b * t / J) - tc / b : 0.0;
        ASSERT_NEAR(m.Speed(), exact, 1e-9 * w0 + (std::fabs(t - stop) < kH ? tc / J * kH : 0)) << t;
        ASSERT_EQ(m.Current(), 0.0);
        lost += b * (w * w + m.Speed() * m.Speed()) / 2 * kH + tc * std::fabs(w + m.Speed()) / 2 * kH;
    }
    EXPECT_EQ(m.Speed(), 0.0);
    // Energy: the rotor's kinetic energy went into friction (trapezoid sums).
    EXPECT_NEAR(lost, energy, 1e-3 * energy);
    // and the angle is the integral of the exact speed.
    const double angle =
        ((w0 + tc / b) * J / b * (1 - std::exp(-b * stop / J)) - tc / b * stop) * 4000 / (2 * std::numbers::pi);
    EXPECT_NEAR(m.Counts() - c0, angle, 1e-3 * angle);
}

// A shorted winding brakes: the kinetic energy goes into the winding's heat
// and friction, none into the supply.
TEST(MotorExact, BrakeTurnsTheRotorsEnergyIntoCopperLossesAndFriction) {
    MotorParameters p;
    Motor m(p);
    for (int k = 0; k < 2000; ++k) m.Step(Bridge::Driven, 1.0);
    const double w0 = m.Speed(), i0 = m.Current();
    const double energy = p.inertia * w0 * w0 / 2 + p.inductance * i0 * i0 / 2;
    double copper = 0, friction = 0;
    while (m.Speed() != 0) {
        const double w = m.Speed(), i = m.Current();
        m.Step(Bridge::Brake, 0);
        copper += p.resistance * (i * i + m.Current() * m.Current()) / 2 * kH;
        friction += (p.viscousFriction * (w * w + m.Speed() * m.Speed()) / 2 +
                     p.coulombFriction * std::fabs(w + m.Speed()) / 2) *
                    kH;
        ASSERT_LT(m.Current(), 0.0 + 1e-12);  // the back-EMF drives the current backwards
    }
    while (m.Current() != 0 && std::fabs(m.Current()) > 1e-9) {  // what the inductance still holds
        const double i = m.Current();
        m.Step(Bridge::Brake, 0);
        copper += p.resistance * (i * i + m.Current() * m.Current()) / 2 * kH;
    }
    EXPECT_NEAR(copper + friction, energy, 5e-3 * energy);
    EXPECT_GT(copper, friction);
}

TEST(MotorExact, RotorHeldByFrictionAndLoad) {
    struct Case {
        const char* what;
        double coulomb, load, duty;
        int direction;  // of the rotor after 100 ms: -1, 0, 1
    };
    const Case cases[] = {
        {"below breakaway", 2e-3, 0, 0.001, 0},  // 12 mA: 0.72 mN m against 2 mN m
        {"above breakaway", 2e-3, 0, 0.02, 1},   // 240 mA: 14 mN m
        {"load held by friction", 2e-3, 1.5e-3, 0, 0},
        {"load beyond friction", 2e-3, 3e-3, 0, -1},          // a hanging load runs the free rotor backwards
        {"load held by the drive", 2e-3, 0.03, 1.0 / 24, 0},  // 0.5 A: 30 mN m against it
    };
    for (const Case& c : cases) {
        MotorParameters p;
        p.coulombFriction = c.coulomb;
        p.loadTorque = c.load;
        Motor m(p);
        for (int k = 0; k < 1000; ++k) m.Step(c.duty != 0 ? Bridge::Driven : Bridge::Free, c.duty);
        if (c.direction == 0)
            EXPECT_NEAR(m.Speed(), 0.0, 1e-6) << c.what;
        else
            EXPECT_GT(m.Speed() * c.direction, 1.0) << c.what;
    }
}

TEST(MotorExact, FreeWheelingCurrentEndsAndComesBackOnlyAboveTheSupply) {
    MotorParameters p;
    Motor m(p);
    for (int k = 0; k < 100; ++k) m.Step(Bridge::Driven, 1.0);
    ASSERT_GT(m.Current(), 1.0);
    int steps = 0;
    for (; m.Current() != 0; ++steps) {
        m.Step(Bridge::Free, 0);
        ASSERT_GE(m.Current(), 0.0);  // never reversed by the diodes
    }
    // L i / (Vs + back-EMF + R i): well under a millisecond.
    EXPECT_LT(steps, 10);
    // A load that drives the rotor backwards beyond the supply's back-EMF is
    // braked through the diodes: the speed stays near Vs / Ke.
    p.loadTorque = 0.1;
    Motor driven(p);
    for (int k = 0; k < 20000; ++k) driven.Step(Bridge::Free, 0);
    EXPECT_LT(driven.Speed(), -p.supplyVoltage / p.backEmfConstant);
    EXPECT_GT(driven.Speed(), -1.2 * p.supplyVoltage / p.backEmfConstant);
    EXPECT_GT(driven.Current(), 0.5);
}

TEST(MotorExact, CopperLossesHeatWithTheThermalTimeConstant) {
    MotorParameters p;
    p.inertia = 1000;  // the rotor practically held
    Motor m(p);
    const int steps = static_cast<int>(p.thermalTimeConstant / kH);
    for (int k = 0; k < steps; ++k) m.Step(Bridge::Driven, 0.25);
    const double amps = 0.25 * p.supplyVoltage / p.resistance;
    const double rise = amps * amps * p.resistance * p.thermalResistance;
    EXPECT_NEAR(m.Temperature(), p.ambientTemperature + rise * (1 - std::exp(-1.0)), 0.01 * rise);
}

TEST(MotorParameters, PresetsPassTheirChecksAndDiffer) {
    for (const auto name : modelq::sim::MotorPresetNames()) {
        const auto p = modelq::sim::MotorPreset(name);
        ASSERT_TRUE(p) << name;
        EXPECT_EQ(modelq::sim::CheckMotorParameters(*p), "") << name;
        // Every preset reaches 3000 rpm at full duty with a margin.
        const double top = (p->torqueConstant * p->supplyVoltage / p->resistance - p->coulombFriction - p->loadTorque) /
                           (p->torqueConstant * p->backEmfConstant / p->resistance + p->viscousFriction);
        EXPECT_GT(top * 60 / (2 * std::numbers::pi), 3300) << name;
        EXPECT_LE(p->supplyVoltage / p->resistance, 20.0) << name;  // stall current within the converter
    }
    EXPECT_FALSE(modelq::sim::MotorPreset("large"));
    EXPECT_EQ(modelq::sim::MotorPreset("small")->inertia, MotorParameters{}.inertia);
}

TEST(MotorParameters, SetTakesKnownKeysWithinTheirRange) {
    struct Case {
        const char* key;
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {"inertia", "1e-4", true},        {"inductance", "0", true},
        {"load_torque", "-0.5", true},    {"resistance", "0", false},
        {"inertia", "-1", false},         {"inertia", "1e-4 ", false},
        {"inertia", "", false},           {"inertia", "nan", false},
        {"inertia", "inf", false},        {"inertia", "0x10", false},
        {"Inertia", "1", false},          {"friction", "1", false},
        {"supply_voltage", "101", false}, {"temperature_limit", "120", false},
    };
    for (const Case& c : cases) {
        MotorParameters p;
        const std::string error = modelq::sim::SetMotorParameter(p, c.key, c.value);
        EXPECT_EQ(error.empty(), c.taken) << c.key << "=" << c.value << ": " << error;
        if (!c.taken) {
            const MotorParameters untouched;
            EXPECT_EQ(std::memcmp(&p, &untouched, sizeof p), 0) << c.key;
        }
    }
}

TEST(MotorParameters, FileLinesAreKeysAndValuesOrNothingChanges) {
    MotorParameters p;
    EXPECT_EQ(modelq::sim::ReadMotorFile(p, "# a heavier rotor\n\ninertia = 5e-5  # kg m^2\r\n  load_torque=0.01\n"),
              "");
    EXPECT_EQ(p.inertia, 5e-5);
    EXPECT_EQ(p.loadTorque, 0.01);
    MotorParameters q;
    EXPECT_EQ(modelq::sim::ReadMotorFile(q, "inertia = 5e-5\nresistance\n"), "line 2: expected key = value");
    EXPECT_EQ(modelq::sim::ReadMotorFile(q, "inertia = 5e-5\nresistance = -2\n"),
              "line 2: resistance: -2 is not within 0.01 to 1000 ohm");
    EXPECT_EQ(q.inertia, MotorParameters{}.inertia);  // nothing of a refused file
    p.temperatureLimit = 30;
    EXPECT_NE(modelq::sim::CheckMotorParameters(p), "");
}

TEST(MotorNoise, SameSeedSameDeviatesOfUnitSpread) {
    modelq::sim::Noise a(42), b(42), c(43);
    double sum = 0, squares = 0;
    bool differs = false;
    for (int i = 0; i < 20000; ++i) {
        const double x = a.Normal();
        EXPECT_EQ(x, b.Normal());
        differs |= x != c.Normal();
        sum += x;
        squares += x * x;
    }
    EXPECT_TRUE(differs);
    EXPECT_NEAR(sum / 20000, 0.0, 0.03);
    EXPECT_NEAR(squares / 20000, 1.0, 0.03);
}

}  // namespace
