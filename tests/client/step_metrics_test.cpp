// The metrics of a step from a captured run: runs whose metrics are known in
// closed form, sampled as a board samples them.
#include "modelq/Step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

namespace {

// Parallel arrays: y[k] is the value sampled at t[k], in seconds, and time 0 is the moment of the
// step.
struct Series {
    std::vector<double> t, y;
};

// `before` samples at the start value, then f(t) every `dt` seconds for `span` seconds.
Series Sampled(double start, const std::function<double(double)>& f, double dt, double span, int before = 3) {
    Series r;
    // Negative k puts these samples before the step: with before = 3 and dt = 0.001 they lie at
    // -0.003, -0.002 and -0.001.
    for (int k = -before; k < 0; ++k) {
        r.t.push_back(k * dt);
        r.y.push_back(start);
    }
    // The 1e-12 keeps rounding in k * dt from adding a sample at span itself: dt 0.001 and span
    // 0.2 give k = 0 to 199.
    for (int k = 0; k * dt < span - 1e-12; ++k) {
        r.t.push_back(k * dt);
        r.y.push_back(f(k * dt));
    }
    return r;
}

// Serves both as an expected metric and as a lost sample. NaN compares unequal even to itself, so
// the checks go through std::isnan.
constexpr double kNaN = modelq::kNoMetric;
const double kTau = 0.010;                                          // first order, 10 ms
const double kZeta = 0.5, kOmega = 200.0;                           // second order
const double kWd = kOmega * std::sqrt(1 - kZeta * kZeta);           // its damped frequency
const double kOvershoot = std::exp(-std::numbers::pi * kZeta / std::sqrt(1 - kZeta * kZeta));  // 16.3 %

// Crosses 10 % of 1000 at tau ln(10/9) and 90 % at tau ln 10, which is tau ln 9 = 22.0 ms apart.
// It comes within 2 % at tau ln 50 = 39.1 ms, so the first 1 ms sample inside that band is the one
// at 0.040.
double FirstOrder(double t) { return 1000 * (1 - std::exp(-t / kTau)); }
// Starts at 0 with zero slope, peaks at about 1.163 at pi / kWd = 18.1 ms, then rings down around
// 1 under exp(-100 t).
double SecondOrder(double t) {
    return 1 - std::exp(-kZeta * kOmega * t) * (std::cos(kWd * t) + kZeta * kOmega / kWd * std::sin(kWd * t));
}

TEST(StepMetrics, RunsWithKnownMetrics) {
    struct Case {
        const char* what;
        Series run;
        // The expected error is target minus final, and the share is that error over the way from
        // initial to target: 350 / 1000 = 0.35 for P alone, 5 / (10 - 5) = 1 for the run that
        // never moves. Without a target both are NaN.
        std::optional<double> target;
        // Expected; NaN: the metric is NaN.
        double initial, final, rise, overshoot, settling, error, share;
        double tolerance;  // of the times, in seconds
    };
    // In the downward run 10 % and 90 % of the way are 2800 and 1200, so the rise covers 1600 at
    // 2200 per 10 ms, and the dip to 800 is 200 / 2000 = 0.1 of overshoot. The jump goes from 0 at
    // -1 ms to 1000 at 0, so interpolating from 100 to 900 gives 0.8 ms.
    const Case cases[] = {
        {"first order to its target: rise tau ln 9, settled after tau ln 50",
         Sampled(0, FirstOrder, 0.001, 0.2), 1000.0, 0, 1000, kTau * std::log(9.0), 0, 0.040, 0, 0, 0.0005},
        {"second order, damping 0.5: overshoot exp(-pi zeta / sqrt(1 - zeta^2)), settled by 4 / (zeta omega)",
         Sampled(0, SecondOrder, 0.0001, 0.2), 1.0, 0, 1, 1.64 / kOmega, kOvershoot, 0.039, 0, 0, 0.001},
        {"P alone short of its target: the error stays",
         Sampled(0, [](double t) { return 0.65 * FirstOrder(t); }, 0.001, 0.2), 1000.0, 0, 650,
         kTau * std::log(9.0), 0, 0.040, 350, 0.35, 0.0005},
        {"downwards from 3000 to 1000, past it by a tenth of the way and back",
         Sampled(3000, [](double t) { return t < 0.01 ? 3000 - 2200 * t / 0.01 : t < 0.02 ? 800 : 1000; }, 0.001,
                 0.2),
         1000.0, 3000, 1000, 0.01 * 1600 / 2200, 0.1, 0.020, 0, 0, 1e-6},
        {"no target in the measured unit (a duty and a speed)", Sampled(0, FirstOrder, 0.001, 0.2), std::nullopt, 0,
         1000, kTau * std::log(9.0), 0, 0.040, kNaN, kNaN, 0.0005},
        {"a run that never moves", Sampled(5, [](double) { return 5.0; }, 0.001, 0.1), 10.0, 5, 5, kNaN, kNaN, kNaN,
         5, 1, 0},
        {"a run that jumps at once and ends swinging by 5 %: risen between the samples, never settled",
         Sampled(0, [](double t) { return 1000 + 50 * std::sin(2 * std::numbers::pi * t / 0.01); }, 0.001, 0.2), 1000.0, 0,
         1000, 0.0008, 0.05, kNaN, 0, 0, 1e-6},
    };
    // An expected NaN matches only NaN, and a NaN result for an expected number fails too, because
    // a comparison with NaN is false.
    auto near = [](double expected, double got, double tolerance) {
        return std::isnan(expected) ? std::isnan(got) : std::fabs(expected - got) <= tolerance;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const modelq::StepMetrics m = modelq::MeasureStep(c.run.t, c.run.y, c.target);
        // The added 1 keeps the tolerances above zero for the run that never moves, where final
        // equals initial.
        const double way = std::fabs(c.final - c.initial) + 1;
        EXPECT_PRED3(near, c.initial, m.initial, 1e-9 * way);
        EXPECT_PRED3(near, c.final, m.final, 0.005 * way);
        EXPECT_PRED3(near, c.rise, m.riseTime, c.tolerance);
        EXPECT_PRED3(near, c.overshoot, m.overshoot, 0.005);
        // Settling falls on a sample rather than between two, so it gets a wider allowance: 2 ms
        // where the rise time has 0.5 ms.
        EXPECT_PRED3(near, c.settling, m.settlingTime, 2 * c.tolerance + 0.001);
        EXPECT_PRED3(near, c.error, m.steadyStateError, 0.005 * way);
        EXPECT_PRED3(near, c.share, m.steadyStateShare, 0.005);
        // The samples they came from: the initial value is the last before the step, the crossings
        // lie at or after the sample before them, the peak is the sample of the peak value.
        ASSERT_GE(m.initialSample, 0);
        EXPECT_LT(c.run.t[static_cast<std::size_t>(m.initialSample)], 0);
        if (!std::isnan(m.riseTime)) {
            // Crossings are interpolated, so the start lies after the previous sample and no later
            // than its own: in the run that jumps at once it is -0.0009, between the samples at
            // -0.001 and 0.
            EXPECT_LE(m.riseStart, c.run.t[static_cast<std::size_t>(m.riseStartSample)]);
            EXPECT_GT(m.riseStart, c.run.t[static_cast<std::size_t>(m.riseStartSample) - 1]);
            EXPECT_LE(m.riseEnd, c.run.t[static_cast<std::size_t>(m.riseEndSample)]);
        }
        if (!std::isnan(m.overshoot)) {
            EXPECT_EQ(c.run.y[static_cast<std::size_t>(m.peakSample)], m.peak);
        }
        if (!std::isnan(m.settlingTime)) {
            EXPECT_EQ(c.run.t[static_cast<std::size_t>(m.settledSample)], m.settlingTime);
        }
    }
}

TEST(StepMetrics, SamplesWithoutAValueArePassedOverAndAnEmptyRunHasNone) {
    Series r = Sampled(0, FirstOrder, 0.001, 0.2);
    const modelq::StepMetrics whole = modelq::MeasureStep(r.t, r.y, 1000.0);
    // Index 5 is t = 0.002, then every seventh sample follows. The holes are single, so a crossing
    // still has values within 2 ms around it. The run is changed in place, which is why the whole
    // one is measured first.
    for (std::size_t k = 5; k < r.y.size(); k += 7) r.y[k] = kNaN;  // lost periods
    const modelq::StepMetrics holes = modelq::MeasureStep(r.t, r.y, 1000.0);
    EXPECT_NEAR(holes.riseTime, whole.riseTime, 0.001);
    EXPECT_NEAR(holes.final, whole.final, 0.01);
    // A crossing must be credited to a sample that has a value, not to a hole beside it.
    EXPECT_FALSE(std::isnan(r.y[static_cast<std::size_t>(holes.riseEndSample)]));

    const modelq::StepMetrics none = modelq::MeasureStep({}, {}, 1000.0);
    EXPECT_TRUE(std::isnan(none.final));
    EXPECT_EQ(none.initialSample, -1);
    // Only samples before the step: nothing after it to measure.
    const std::vector<double> t{-0.002, -0.001}, y{1, 2};
    EXPECT_TRUE(std::isnan(modelq::MeasureStep(t, y, 5.0).final));
}

}  // namespace
