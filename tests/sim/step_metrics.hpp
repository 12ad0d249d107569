// Step metrics of a run sampled every millisecond, for these tests only: rise
// time (10 to 90 %), overshoot, settling time (2 % band) and steady-state
// error, from the samples after the step.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace simtest {

struct StepMetrics {
    double finalValue = 0;         // mean of the last tenth of the run
    double riseMs = std::nan("");  // from 10 % to 90 % of the way from the start to the final value
    double overshoot = 0;          // beyond the final value, as a share of the way
    double settlingMs = 0;         // the last time outside 2 % of the way around the final value
    double steadyError = 0;        // (target - final) / target
};

inline StepMetrics Measure(const std::vector<double>& y, double target) {
    StepMetrics m;
    if (y.size() < 10) return m;
    const std::size_t tail = y.size() / 10;
    double sum = 0;
    for (std::size_t k = y.size() - tail; k < y.size(); ++k) sum += y[k];
    m.finalValue = sum / static_cast<double>(tail);
    const double start = y.front(), way = m.finalValue - start;
    auto at = [&](double share) {  // first crossing, between the samples
        const double level = start + share * way;
        for (std::size_t k = 1; k < y.size(); ++k)
            if ((y[k] - level) * way >= 0) return static_cast<double>(k - 1) + (level - y[k - 1]) / (y[k] - y[k - 1]);
        return std::nan("");
    };
    m.riseMs = at(0.9) - at(0.1);
    double peak = 0;
    for (const double v : y) peak = std::max(peak, (v - m.finalValue) / way);
    m.overshoot = peak;
    for (std::size_t k = 0; k < y.size(); ++k)
        if (std::fabs(y[k] - m.finalValue) > 0.02 * std::fabs(way)) m.settlingMs = static_cast<double>(k);
    m.steadyError = (target - m.finalValue) / target;
    return m;
}

}  // namespace simtest
