// The control loops as a user sees them: the virtual board on its
// pseudo-terminal, the client library setting the gains, driving a step and
// taking the periodic replies of every millisecond.
#include "step_metrics.hpp"

#include <modelq/Board.hpp>

#include <Orvane/Kinetrix/ModelQ/DataConverter.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modelq/sim/VirtualBoard.hpp"

namespace {

using Orvane::Kinetrix::ModelQ::DataConverter;
using simtest::Measure;
using simtest::StepMetrics;

struct Gains {
    std::int64_t p = 1024, i = 102, d = 1;
};

enum class Method { Current = 1, Velocity = 2, Position = 3 };

// The samples of one step of `ms` milliseconds from the period whose loop
// took the target, as rpm, counts or amperes.
std::vector<double> StepRun(Method method, std::int32_t target, Gains g, int ms, const char* motor = "small") {
    for (int attempt = 0;; ++attempt) {
        modelq::sim::BoardOptions options;
        options.Motor = *modelq::sim::MotorPreset(motor);
        modelq::sim::VirtualBoard sim(options);
        sim.Start();
        modelq::Board board({.port = sim.PortName()});
        board.WriteParameter("ControlMethod", static_cast<int>(method));
        board.WriteParameter("ProportionalGain", g.p);
        board.WriteParameter("IntegralGain", g.i);
        board.WriteParameter("DerivativeGain", g.d);
        board.WriteParameter("ControlPeriod", 1);
        board.StartPeriodic(modelq::kAllControlValues, 1);
        std::vector<modelq::Sample> samples;
        while (samples.size() < 5) board.WaitSamples(samples, 100, std::chrono::milliseconds(500));
        board.Drive(target);
        std::vector<double> y;
        const auto deadline = modelq::Clock::now() + std::chrono::milliseconds(ms) + std::chrono::seconds(10);
        for (std::size_t k = 0; y.size() < static_cast<std::size_t>(ms); ++k) {
            if (k == samples.size() && board.WaitSamples(samples, 1000, std::chrono::milliseconds(500)) == 0) {
                EXPECT_LT(modelq::Clock::now(), deadline);
                if (modelq::Clock::now() > deadline) return y;
            }
            if (k >= samples.size()) {
                --k;
                continue;
            }
            const QFMT_PARA_CONTROL_PARAM& v = samples[k].values;
            if (y.empty() && v.State != 3) continue;  // before the step
            y.push_back(method == Method::Velocity   ? v.Relative * 15.0
                        : method == Method::Position ? static_cast<double>(v.Absolute)
                                                     : DataConverter::ToCurrentAmpere(v.Current));
        }
        board.StopPeriodic();
        // Periods the board skipped while the machine held it up would bend the time axis: once more.
        if (sim.Counters().PeriodsSkipped == 0 || attempt == 2) {
            EXPECT_EQ(sim.Counters().PeriodsSkipped, 0u);
            return y;
        }
    }
}

TEST(ClosedLoop, VelocityRisesFasterWithMoreProportionalGainAndPAloneLeavesAnError) {
    double last = 1e9;
    for (const std::int64_t p : {512, 1024, 2048}) {
        const StepMetrics m = Measure(StepRun(Method::Velocity, 1000, {p, 0, 0}, 200), 1000);
        EXPECT_LT(m.riseMs, last) << "P " << p;
        EXPECT_GT(m.steadyError, 0.1) << "P " << p;  // the speed the error's share of the duty holds
        last = m.riseMs;
    }
}

TEST(ClosedLoop, VelocityWithIntegralReachesTheTargetAndTooMuchGainOvershoots) {
    const StepMetrics initial = Measure(StepRun(Method::Velocity, 1000, {}, 400), 1000);
    EXPECT_LT(std::fabs(initial.steadyError), 0.01);
    EXPECT_LT(initial.overshoot, 0.1);
    EXPECT_LT(initial.settlingMs, 100);
    const StepMetrics hot = Measure(StepRun(Method::Velocity, 1000, {8192, 102, 1}, 400), 1000);
    EXPECT_GT(hot.overshoot, initial.overshoot + 0.05);
    EXPECT_LT(hot.riseMs, initial.riseMs);
}

TEST(ClosedLoop, PositionStepOf4000CountsEndsWithin10) {
    const std::vector<double> y = StepRun(Method::Position, 4000, {}, 1000);
    EXPECT_NEAR(y.back(), 4000, 10);
    const StepMetrics m = Measure(y, 4000);
    EXPECT_LT(m.overshoot, 0.05);
    EXPECT_LT(m.settlingMs, 500);
}

// The winding's time constant L / R is 1 ms; with a period of 1 ms the loop
// has the current within 10 % by the third period and holds it while the
// rotor runs up (its back-EMF rises with the speed).
TEST(ClosedLoop, CurrentFollowsTheTargetWithinTheWindingsTimeConstant) {
    for (const std::int32_t target : {1000, -2000}) {
        const std::vector<double> y = StepRun(Method::Current, target, {}, 60);
        const double amps = std::fabs(target) / 1000.0;
        for (std::size_t k = 3; k < y.size(); ++k) ASSERT_NEAR(y[k], amps, 0.1 * amps) << target << " at " << k;
    }
}

}  // namespace
