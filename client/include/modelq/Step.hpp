// A step response: the board driven from a start value to a target in its
// ControlMethod while its periodic replies are captured, and the metrics of
// the step (rise time, overshoot, settling time, steady-state error) computed
// from the captured samples.
//
//     modelq::StepResponse r = board.Step({.target = 1000, .duration = std::chrono::milliseconds(400)});
//     std::cout << r.metrics.riseTime * 1000 << " ms\n";
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "modelq/Board.hpp"

namespace modelq {

struct StepOptions {
    std::int32_t target = 0;              // the drive of the step, in the unit of the board's ControlMethod
    std::optional<std::int32_t> start{};  // driven first and held for `before`; none: the motor as it is
    std::chrono::milliseconds before{200};     // samples kept before the step
    std::chrono::milliseconds duration{1000};  // samples after it
    // The control values of the periodic replies; those the measurement needs are added.
    ControlValues values = kAllControlValues;
    std::optional<std::uint16_t> periodMs{};  // ReplyPeriod of the samples; none: the board's ControlPeriod
    bool stopAfter = true;                    // MotorStop (free) once the samples are in
    // Each sample as it is taken, on the calling thread (a live view of the run).
    std::function<void(const Sample&)> onSample{};
};

// One sample of a step on the step's own time.
struct StepPoint {
    // Seconds from the step, counted in reply periods from the samples: 0 is
    // the first period after the board took the target; before it, negative.
    double t;
    double value;  // the measured value (StepResponse::unit)
    Sample sample;
};

inline constexpr double kNoMetric = std::numeric_limits<double>::quiet_NaN();

// The metrics of a step; a metric that the run does not show is NaN, a
// sample that none came from is -1. Indices are into the points of the run.
struct StepMetrics {
    double initial = kNoMetric;  // the measured value at the step (the last sample before it)
    double final = kNoMetric;    // the mean of the last tenth of the samples after the step
    // 10 % to 90 % of the way from `initial` to `final`, in seconds, and where
    // it crossed both (between the samples, on the step's time).
    double riseTime = kNoMetric;
    double riseStart = kNoMetric;
    double riseEnd = kNoMetric;
    double peak = kNoMetric;       // the farthest value in the direction of the step
    double overshoot = kNoMetric;  // how far the peak passed `final`, as a share of the way (0.08: 8 %); 0: never
    // Seconds from the step until the run stays within 2 % of the way around `final`.
    double settlingTime = kNoMetric;
    // target - final, in the measured unit, and as a share of the step
    // (target - initial); NaN where the target is not in the measured unit (OpenLoop).
    double steadyStateError = kNoMetric;
    double steadyStateShare = kNoMetric;
    std::ptrdiff_t initialSample = -1;
    std::ptrdiff_t riseStartSample = -1;  // the first sample at or past 10 %
    std::ptrdiff_t riseEndSample = -1;    // the first sample at or past 90 %
    std::ptrdiff_t peakSample = -1;
    std::ptrdiff_t settledSample = -1;  // the first sample of the stretch within the band
    std::ptrdiff_t finalSample = -1;    // the first sample of the last tenth
};

// The metrics of a run: its times in seconds from the step (negative before
// it) and its measured values, in order; `target` in the measured unit, or
// none. NaN values are passed over.
MODELQ_CLIENT_API StepMetrics MeasureStep(std::span<const double> t, std::span<const double> value,
                                          std::optional<double> target);

// A setting in force during the step.
struct StepSetting {
    const Parameter* parameter;
    std::int64_t value;
};

struct StepResponse {
    ControlMethod method;
    DriveRange range;  // of the drive (target and start)
    std::int32_t target = 0;
    std::optional<std::int32_t> start{};
    std::uint16_t periodMs = 0;  // the samples' ReplyPeriod
    // What the points measure: rpm in OpenLoop and Velocity (from the relative
    // count), mA in Current (the reading, signed as the output applied), counts in Position.
    std::string_view unit;
    std::string_view quantity;  // "speed", "current", "position"
    std::vector<StepPoint> points;
    StepMetrics metrics;
    std::vector<StepSetting> settings;  // ControlMethod, ControlPeriod, the gains, the output limits, ReplyPeriod
    LineLoad load;                      // what the periodic replies ask of the line
    bool stopped = false;               // the motor was stopped at the end
};

// The measured value of a sample in a control method (rpm, mA or counts),
// with the ControlPeriod its relative count spans; none when the sample lacks it.
MODELQ_CLIENT_API std::optional<double> StepValue(ControlMethod method, const Sample& sample,
                                                  std::int32_t controlPeriodMs);

}  // namespace modelq
