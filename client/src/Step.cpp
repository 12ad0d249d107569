// Board: the step response, and the metrics of a captured step.
#include "modelq/Step.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "Link.hpp"

namespace modelq {

using detail::BoardImpl;
using detail::RecordOf;
using detail::Use;

namespace {

constexpr double kRiseFrom = 0.1, kRiseTo = 0.9;  // of the way from the initial to the final value
constexpr double kSettlingBand = 0.02;            // of the way, around the final value

// What the step measures in each method, and the control values it needs.
struct Measure {
    std::string_view quantity;
    std::string_view unit;
    ControlValues needs;
};

Measure MeasureOf(ControlMethod method) {
    using V = ControlParameterIndex;
    switch (method) {
    case ControlMethod::Current: return {"current", "mA", {V::Current, V::Output}};
    case ControlMethod::Position: return {"position", "counts", {V::Absolute}};
    default: return {"speed", "rpm", {V::Relative}};  // OpenLoop and Velocity
    }
}

}  // namespace

std::optional<double> StepValue(ControlMethod method, const Sample& sample, std::int32_t controlPeriodMs) {
    using V = ControlParameterIndex;
    switch (method) {
    case ControlMethod::Current: {
        if (!sample.Has(V::Current) || !sample.Has(V::Output)) return std::nullopt;
        // The reading is a magnitude: the output applied gives its sign.
        const double amperes = InUnits(ParameterOf(V::Current), sample.values.Current)->value;
        return (sample.values.Output < 0 ? -1000.0 : 1000.0) * amperes;
    }
    case ControlMethod::Position:
        if (!sample.Has(V::Absolute)) return std::nullopt;
        return static_cast<double>(sample.values.Absolute);
    default:
        if (!sample.Has(V::Relative)) return std::nullopt;
        return InUnits(ParameterOf(V::Relative), sample.values.Relative, Scale{.intervalMs = std::max(1, controlPeriodMs)})
            ->value;
    }
}

StepMetrics MeasureStep(std::span<const double> t, std::span<const double> value, std::optional<double> target) {
    StepMetrics m;
    const std::size_t n = std::min(t.size(), value.size());
    std::vector<std::size_t> after;  // the samples of the step with a value, in order
    for (std::size_t k = 0; k < n; ++k) {
        if (std::isnan(value[k])) continue;
        if (t[k] < 0)
            m.initialSample = static_cast<std::ptrdiff_t>(k);
        else
            after.push_back(k);
    }
    if (after.empty()) return m;
    if (m.initialSample < 0) m.initialSample = static_cast<std::ptrdiff_t>(after.front());
    m.initial = value[static_cast<std::size_t>(m.initialSample)];

    const std::size_t tail = std::max<std::size_t>(1, after.size() / 10);
    double sum = 0;
    for (std::size_t j = after.size() - tail; j < after.size(); ++j) sum += value[after[j]];
    m.final = sum / static_cast<double>(tail);
    m.finalSample = static_cast<std::ptrdiff_t>(after[after.size() - tail]);
    if (target) {
        m.steadyStateError = *target - m.final;
        if (*target != m.initial) m.steadyStateShare = m.steadyStateError / (*target - m.initial);
    }
    const double way = m.final - m.initial;
    if (way == 0 || std::isnan(way)) return m;

    // The first crossing of a share of the way, between the samples.
    auto crossing = [&](double share, double& at, std::ptrdiff_t& sample) {
        const double level = m.initial + share * way;
        double previousT = t[static_cast<std::size_t>(m.initialSample)];
        double previous = m.initial;
        for (const std::size_t k : after) {
            if ((value[k] - level) * way >= 0) {
                const double span = value[k] - previous;
                at = span == 0 ? t[k] : previousT + (t[k] - previousT) * (level - previous) / span;
                sample = static_cast<std::ptrdiff_t>(k);
                return;
            }
            previousT = t[k];
            previous = value[k];
        }
    };
    crossing(kRiseFrom, m.riseStart, m.riseStartSample);
    crossing(kRiseTo, m.riseEnd, m.riseEndSample);
    if (m.riseStartSample >= 0 && m.riseEndSample >= 0) m.riseTime = m.riseEnd - m.riseStart;

    std::size_t peak = after.front();
    for (const std::size_t k : after)
        if ((value[k] - value[peak]) * way > 0) peak = k;
    m.peakSample = static_cast<std::ptrdiff_t>(peak);
    m.peak = value[peak];
    m.overshoot = std::max(0.0, (m.peak - m.final) / way);

    // The stretch at the end within the band: it starts after the last sample outside it.
    const double band = kSettlingBand * std::fabs(way);
    std::ptrdiff_t settled = -1;
    for (std::size_t j = after.size(); j-- > 0;) {
        if (std::fabs(value[after[j]] - m.final) > band) break;
        settled = static_cast<std::ptrdiff_t>(after[j]);
    }
    if (settled >= 0) {
        m.settledSample = settled;
        m.settlingTime = t[static_cast<std::size_t>(settled)];
    }
    return m;
}

void Board::CheckStep(const StepOptions& o, const CallOptions& call) {
    using namespace std::chrono;
    if (o.duration <= milliseconds(0)) throw ArgumentError("a step needs a duration above 0 ms");
    if (o.before < milliseconds(0)) throw ArgumentError("a step cannot keep " + std::to_string(o.before.count()) +
                                                        " ms before it");
    if (!o.values.Valid()) throw ArgumentError("periodic replies need a mask of control values within " +
                                               std::to_string(kControlValueMask) + ", not " +
                                               std::to_string(o.values.Mask()));
    if (o.periodMs && *o.periodMs == 0) throw ArgumentError("a reply period of 0 ms");
    const DriveRange range = DriveLimits(call);
    CheckDriveValue(range.method, o.target);
    if (o.start) CheckDriveValue(range.method, *o.start);
    // In OpenLoop the output is a duty, which the board holds within its duty
    // limits: a step beyond them would measure a step the board never makes.
    if (range.method != ControlMethod::OpenLoop) return;
    using P = ConfigParameterIndex;
    std::int64_t high = range.max, low = range.min;
    const std::int64_t positive = ReadParameter(P::PositiveMax, call);
    const std::int64_t negative = ReadParameter(P::NegativeMax, call);
    if (positive != 0 || !ParameterOf(P::PositiveMax).zeroIsNoLimit) high = std::min<std::int64_t>(high, positive);
    if (negative != 0 || !ParameterOf(P::NegativeMax).zeroIsNoLimit) low = std::max<std::int64_t>(low, -std::llabs(negative));
    for (const std::optional<std::int32_t> v : {std::optional<std::int32_t>(o.target), o.start})
        if (v && (*v < low || *v > high))
            throw ArgumentError("step output " + std::to_string(*v) + " is beyond the duty limits (" +
                                std::to_string(low) + " to " + std::to_string(high) +
                                ", PositiveMax and NegativeMax)");
}

StepResponse Board::Step(const StepOptions& o, const CallOptions& call) {
    using namespace std::chrono;
    // Both drives are refused before anything is sent but the reads of the board's settings.
    CheckStep(o, call);
    BoardImpl& d = Use(impl_);

    StepResponse r{};
    r.range = DriveLimits(call);
    r.method = r.range.method;
    r.target = o.target;
    r.start = o.start;
    const Measure measure = MeasureOf(r.method);
    r.unit = measure.unit;
    r.quantity = measure.quantity;

    using P = ConfigParameterIndex;
    const std::int64_t controlPeriod = ReadParameter(P::ControlPeriod, call);
    for (const P p : {P::ControlMethod, P::ControlPeriod, P::ProportionalGain, P::IntegralGain, P::DerivativeGain,
                      P::PositiveMax, P::NegativeMax})
        r.settings.push_back({&ParameterOf(p), p == P::ControlPeriod ? controlPeriod : ReadParameter(p, call)});
    const ControlValues before = PeriodicValues();
    const ControlValues values = o.values | measure.needs;
    r.periodMs = o.periodMs.value_or(static_cast<std::uint16_t>(std::clamp<std::int64_t>(controlPeriod, 1, 65535)));
    // The periodic replies that the step started, of those running now.
    const auto added = [&] {
        std::lock_guard<std::mutex> lock(d.m);
        return static_cast<std::uint8_t>(d.periodic & values.Mask() & ~before.Mask());
    };

    std::vector<Sample> taken;
    const milliseconds wait = std::max(call.timeout.value_or(d.timeout), milliseconds(10 * r.periodMs));
    // Takes the samples up to the one with `sequence`.
    auto takeUntil = [&](std::uint64_t sequence) {
        while (taken.empty() || taken.back().sequence < sequence) {
            const std::size_t first = taken.size();
            if (WaitSamples(taken, d.capacity, wait, call.stop) == 0)
                throw TimeoutError(Command::None, wait, Port() + " (no periodic reply during the step)");
            if (o.onSample)
                for (std::size_t k = first; k < taken.size(); ++k) o.onSample(taken[k]);
        }
    };
    // MotorControl through the checks and the mode policy; the samples made by its reply.
    auto drive = [&](std::int32_t value) {
        const bool answers = !detail::SilentMotorCommands(d.KnownReplyMode(call));
        Record m = RecordOf(Command::MotorControl);
        m.ControlValue = value;
        return d.Perform(m, call, answers).samples;
    };
    const auto periods = [&](milliseconds span) {
        return static_cast<std::uint64_t>((span.count() + r.periodMs - 1) / r.periodMs);
    };

    std::uint64_t mark = 0;
    try {
        r.load = StartPeriodic(values, r.periodMs, call);
        r.settings.push_back({&ParameterOf(P::ReplyPeriod), r.periodMs});
        // Samples: those before the start are no part of the step.
        WaitSamples(taken, d.capacity, milliseconds(0), call.stop);
        taken.clear();
        std::uint64_t held;
        {
            std::lock_guard<std::mutex> lock(d.m);
            held = d.sequence;
        }
        if (o.start) held = drive(*o.start);
        takeUntil(held + periods(o.before));
        mark = drive(o.target);
        takeUntil(mark + periods(o.duration));
    } catch (...) {
        // A step that failed or was cancelled (its stop token, Interrupt)
        // stops the motor it drove and the replies it started, like closing:
        // no check, no switch of mode, also after an interrupt. When even
        // that fails, closing the board stops them.
        bool driven, answers;
        {
            std::lock_guard<std::mutex> lock(d.m);
            driven = d.driven && d.line == BoardImpl::Line::Open;
            answers = d.replyMode && !detail::SilentMotorCommands(*d.replyMode);
        }
        if (o.stopAfter && driven) {
            try {
                Record s = RecordOf(Command::MotorStop);
                s.MotorStop = 0;
                const BoardImpl::Sent sent = d.Exchange(s, {.timeout = call.timeout}, true, answers);
                std::lock_guard<std::mutex> lock(d.m);
                d.Observe(s, sent.reply, answers);
            } catch (const std::exception&) {
            }
        }
        d.StopReplies(added(), {.timeout = call.timeout}, true);
        throw;
    }
    if (o.stopAfter) r.stopped = Stop(false, call);
    d.StopReplies(added(), call, false);

    // The step's time from the samples: periods from the first after the board took the target.
    const double period = r.periodMs / 1000.0;
    const std::uint64_t last = mark + periods(o.duration);
    std::vector<double> t, y;
    for (const Sample& s : taken) {
        if (s.sequence > last) break;
        const double at = (static_cast<double>(s.sequence) - static_cast<double>(mark + 1)) * period;
        if (at < -duration<double>(o.before).count() - 1e-9) continue;
        const std::optional<double> v = StepValue(r.method, s, static_cast<std::int32_t>(controlPeriod));
        if (!v) continue;
        r.points.push_back({at, *v, s});
        t.push_back(at);
        y.push_back(*v);
    }
    // In OpenLoop the target is a duty and the run a speed: no steady-state error.
    r.metrics = MeasureStep(t, y, r.method == ControlMethod::OpenLoop ? std::nullopt : std::optional<double>(o.target));
    return r;
}

}  // namespace modelq
