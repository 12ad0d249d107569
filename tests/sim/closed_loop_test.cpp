// The control loops as a user sees them: the virtual board on its
// pseudo-terminal, the client library setting the gains and taking a step
// with the periodic replies of every millisecond, and the library's metrics.
#include <modelq/Board.hpp>
#include <modelq/Step.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modelq/sim/VirtualBoard.hpp"

namespace {

using modelq::ControlMethod;
using modelq::StepMetrics;
using modelq::StepResponse;

struct Gains {
    std::int64_t p = 1024, i = 102, d = 1;
};

// One step of `ms` milliseconds from rest, with ControlPeriod and ReplyPeriod 1.
StepResponse StepRun(ControlMethod method, std::int32_t target, Gains g, int ms) {
    for (int attempt = 0;; ++attempt) {
        modelq::sim::VirtualBoard sim;
        sim.Start();
        modelq::Board board({.port = sim.PortName()});
        board.WriteParameter(modelq::ConfigParameterIndex::ControlMethod, static_cast<int>(method));
        board.WriteParameter(modelq::ConfigParameterIndex::ProportionalGain, g.p);
        board.WriteParameter(modelq::ConfigParameterIndex::IntegralGain, g.i);
        board.WriteParameter(modelq::ConfigParameterIndex::DerivativeGain, g.d);
        board.WriteParameter(modelq::ConfigParameterIndex::ControlPeriod, 1);
        StepResponse r = board.Step({.target = target, .before = std::chrono::milliseconds(5),
                                     .duration = std::chrono::milliseconds(ms)});
        // Periods the board skipped while the machine held it up would bend the time axis: once more.
        if (sim.Counters().PeriodsSkipped == 0 || attempt == 2) {
            EXPECT_EQ(sim.Counters().PeriodsSkipped, 0u);
            return r;
        }
    }
}

TEST(ClosedLoop, VelocityRisesFasterWithMoreProportionalGainAndPAloneLeavesAnError) {
    double last = 1e9;
    for (const std::int64_t p : {512, 1024, 2048}) {
        const StepMetrics m = StepRun(ControlMethod::Velocity, 1000, {p, 0, 0}, 200).metrics;
        EXPECT_LT(m.riseTime, last) << "P " << p;
        EXPECT_GT(m.steadyStateShare, 0.1) << "P " << p;  // the speed the error's share of the duty holds
        last = m.riseTime;
    }
}

TEST(ClosedLoop, VelocityWithIntegralReachesTheTargetAndTooMuchGainOvershoots) {
    const StepMetrics initial = StepRun(ControlMethod::Velocity, 1000, {}, 400).metrics;
    EXPECT_LT(std::fabs(initial.steadyStateShare), 0.01);
    EXPECT_LT(initial.overshoot, 0.1);
    EXPECT_LT(initial.settlingTime, 0.1);
    const StepMetrics hot = StepRun(ControlMethod::Velocity, 1000, {8192, 102, 1}, 400).metrics;
    EXPECT_GT(hot.overshoot, initial.overshoot + 0.05);
    EXPECT_LT(hot.riseTime, initial.riseTime);
    EXPECT_GT(hot.peak, 1050);
}

TEST(ClosedLoop, PositionStepOf4000CountsEndsWithin10) {
    const StepResponse r = StepRun(ControlMethod::Position, 4000, {}, 1000);
    ASSERT_FALSE(r.points.empty());
    EXPECT_EQ(r.unit, "counts");
    EXPECT_NEAR(r.points.back().value, 4000, 10);
    EXPECT_LT(std::fabs(r.metrics.steadyStateError), 10);
    EXPECT_LT(r.metrics.overshoot, 0.05);
    EXPECT_LT(r.metrics.settlingTime, 0.5);
}

// The winding's time constant L / R is 1 ms; with a period of 1 ms the loop
// has the current within 10 % by the third period and holds it while the
// rotor runs up (its back-EMF rises with the speed). A negative target
// drives the current backwards: the step signs the reading by the output.
TEST(ClosedLoop, CurrentFollowsTheTargetWithinTheWindingsTimeConstant) {
    for (const std::int32_t target : {1000, -2000}) {
        const StepResponse r = StepRun(ControlMethod::Current, target, {}, 60);
        EXPECT_EQ(r.unit, "mA");
        std::size_t after = 0;
        for (const modelq::StepPoint& p : r.points) {
            if (p.t < 0.0025) continue;  // from the third period
            ++after;
            ASSERT_NEAR(p.value, target, 0.1 * std::abs(target)) << target << " at " << p.t;
        }
        EXPECT_GE(after, 55u);
    }
}

}  // namespace
