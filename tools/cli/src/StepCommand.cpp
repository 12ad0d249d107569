// step: a step response through the client library, its metrics as text or
// JSON, and its samples as CSV.
#include <modelq/Step.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "Commands.hpp"
#include "Errors.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"
#include "Interrupt.hpp"

namespace modelq::tool {

namespace {

// NaN marks a metric that the run does not show. JSON has no NaN, and null keeps such a metric
// apart from a true 0.
Json Number(double value) { return std::isnan(value) ? Json(nullptr) : Json(value); }
// A negative index means that no sample was found; as null it cannot be mistaken for a position
// counted from the end.
Json Index(std::ptrdiff_t index) { return index < 0 ? Json(nullptr) : Json(index); }

// "8.0 ms" for a time in seconds; "-" where the run does not show it.
std::string Ms(double seconds) { return std::isnan(seconds) ? "-" : Fixed(seconds * 1000, 1) + " ms"; }
// Like Ms, but for a value already in the unit that is shown.
std::string In(double value, std::string_view unit, int decimals) {
    return std::isnan(value) ? "-" : Fixed(value, decimals) + " " + std::string(unit);
}

// Opened before the step, so that a file that cannot be written moves nothing.
std::ofstream OpenCsv(const std::string& file) {
    // An existing file is emptied here, even if the step then fails. Binary mode keeps the line
    // feeds as written on every platform.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw ToolError(kExitFailure, "cannot write the CSV file " + file);
    return out;
}

// A row has the time, the measured value and one cell for each control parameter, in the order of
// ControlParameters(). The header and the rows both loop over that list, which keeps them in step.
void WriteCsv(std::ofstream& out, const std::string& file, const StepResponse& r, const Scale& scale) {
    out << "t (s)," << r.quantity << " (" << r.unit << ")";
    for (const Parameter& p : ControlParameters())
        out << "," << p.name << (p.shownUnit.empty() ? "" : " (" + std::string(p.shownUnit) + ")");
    out << "\n";
    for (const StepPoint& point : r.points) {
        out << Fixed(point.t, 6) << "," << point.value;
        for (const Parameter& p : ControlParameters()) {
            // The comma goes out before the test for a value, so a parameter missing from the
            // sample leaves an empty cell and later columns stay under their headings.
            out << ",";
            if (!point.sample.Has(static_cast<ControlParameterIndex>(p.index))) continue;
            const std::int64_t raw = ValueOf(p, point.sample.values);
            // A value that has no conversion to units is written as the raw number.
            if (const std::optional<Quantity> q = InUnits(p, raw, scale))
                out << q->value;
            else
                out << raw;
        }
        out << "\n";
    }
    // Flushed before the test, so that a full disk shows as a failure here; left to the
    // destructor, the error would pass unnoticed.
    out.flush();
    if (!out) throw ToolError(kExitFailure, "cannot write the CSV file " + file);
}

}  // namespace

int RunStep(Board& board, const CommandLine& line) {
    StepOptions o;
    o.target = line.drive;
    o.start = line.stepStart;
    o.before = std::chrono::milliseconds(std::llround(line.stepBefore * 1000));
    // Rounded to whole milliseconds and at least 1: 0.25 s gives 250, while 0.0004 s would round
    // to 0 and is raised to 1.
    o.duration = std::chrono::milliseconds(std::max<long long>(1, std::llround(line.seconds * 1000)));
    o.values = line.values;
    o.periodMs = line.period;
    std::ofstream csv;
    if (!line.csv.empty()) csv = OpenCsv(line.csv);
    StepResponse r;
    try {
        // The guard lives only as long as the try block, so an interrupt is tied to the board just
        // while the step runs.
        InterruptGuard interrupt(board);
        r = board.Step(o);
    } catch (const Cancelled&) {
        // The library stopped the motor on the way out (or closing does).
        throw ToolError(kExitFailure, "the step was interrupted before its end; the motor was stopped");
    }
    if (!r.load.warning.empty()) Note(r.load.warning);
    // Stays 1 when the step's settings do not include ControlPeriod.
    std::int64_t controlPeriod = 1;
    for (const StepSetting& s : r.settings)
        if (s.parameter->index == static_cast<std::uint8_t>(ConfigParameterIndex::ControlPeriod))
            controlPeriod = s.value;
    // The period is held to at least 1, so a 0 from the board does not reach the conversions.
    const Scale scale{line.pulses, static_cast<std::int32_t>(std::max<std::int64_t>(1, controlPeriod))};
    // Written before the result is printed: if this throws, --json output holds the error object
    // alone and not a result followed by an error.
    if (!line.csv.empty()) WriteCsv(csv, line.csv, r, scale);

    const StepMetrics& m = r.metrics;
    if (line.global.json) {
        Json settings = Json::object();
        for (const StepSetting& s : r.settings) settings[std::string(s.parameter->name)] = ValueJson(*s.parameter, s.value);
        // Two arrays of equal length, t[i] being the time of values[i]. The peak's index under
        // "samples" counts into both.
        Json t = Json::array(), values = Json::array();
        for (const StepPoint& p : r.points) {
            t.push_back(p.t);
            values.push_back(p.value);
        }
        PrintJson(Json{{"method", CodeJson(r.method)},
                       {"target", r.target},
                       {"start", r.start ? Json(*r.start) : Json(nullptr)},
                       {"drive_unit", std::string(r.range.shownUnit)},
                       {"quantity", std::string(r.quantity)},
                       {"unit", std::string(r.unit)},
                       {"period_ms", r.periodMs},
                       {"settings", settings},
                       {"metrics",
                        {{"initial", Number(m.initial)},
                         {"final", Number(m.final)},
                         {"rise_time_s", Number(m.riseTime)},
                         {"rise_start_s", Number(m.riseStart)},
                         {"rise_end_s", Number(m.riseEnd)},
                         {"peak", Number(m.peak)},
                         {"overshoot", Number(m.overshoot)},
                         {"settling_time_s", Number(m.settlingTime)},
                         {"steady_state_error", Number(m.steadyStateError)},
                         {"steady_state_share", Number(m.steadyStateShare)},
                         {"samples",
                          {{"initial", Index(m.initialSample)},
                           {"rise_start", Index(m.riseStartSample)},
                           {"rise_end", Index(m.riseEndSample)},
                           {"peak", Index(m.peakSample)},
                           {"settled", Index(m.settledSample)},
                           {"final", Index(m.finalSample)}}}}},
                       {"t", t},
                       {"values", values},
                       {"stopped", r.stopped},
                       {"csv", line.csv.empty() ? Json(nullptr) : Json(line.csv)}});
        // The file's name went out under "csv", so the closing note about it is for the text form
        // only.
        return kExitSuccess;
    }
    // ControlMethod is left out of this line because the first line printed already names the
    // method.
    std::string tuning;
    for (const StepSetting& s : r.settings)
        if (s.parameter->name != "ControlMethod")
            tuning += (tuning.empty() ? "" : ", ") + std::string(s.parameter->name) + " " +
                      DisplayValue(*s.parameter, s.value);
    // Counts are whole numbers; other units get one decimal.
    const int digits = r.unit == "counts" ? 0 : 1;
    std::size_t before = 0;
    // The step is at t = 0, and a sample exactly there counts as after it: times of -0.002,
    // -0.001, 0 and 0.001 give 2 before the step.
    for (const StepPoint& p : r.points) before += p.t < 0 ? 1 : 0;
    Print("step " + NameOf(r.method) + (r.start ? " from " + FormatDrive(r.method, *r.start) : std::string()) +
          " to " + FormatDrive(r.method, r.target) + ": " + std::to_string(r.points.size()) + " samples every " +
          std::to_string(r.periodMs) + " ms, " + std::to_string(before) + " of them before the step");
    Print("  " + tuning);
    // Labels are padded to 26 characters so that the values line up in a column.
    Print(Pad("  " + std::string(r.quantity) + " at the step", 26) + In(m.initial, r.unit, digits) + ", final " +
          In(m.final, r.unit, digits));
    // Without a rise time the line ends at "-", and the start and end are not shown.
    Print(Pad("  rise time (10-90 %)", 26) + Ms(m.riseTime) +
          (std::isnan(m.riseTime) ? "" : " (" + Ms(m.riseStart) + " to " + Ms(m.riseEnd) + ")"));
    // The overshoot is a share, so 0.125 prints as "12.5 %". The peak's index is tested for being
    // negative before the cast, since -1 as a size_t would read far outside the points.
    Print(Pad("  overshoot", 26) + (std::isnan(m.overshoot) ? "-" : Fixed(m.overshoot * 100, 1) + " %") +
          (std::isnan(m.peak) || m.peakSample < 0
               ? ""
               : " (peak " + In(m.peak, r.unit, digits) + " at " +
                     Ms(r.points[static_cast<std::size_t>(m.peakSample)].t) + ")"));
    Print(Pad("  settling time (2 %)", 26) + Ms(m.settlingTime));
    // In open loop the target is a duty and the result another quantity, so no difference can be
    // formed and the line says why. The share can be missing though the error is known; then only
    // the error is printed.
    Print(Pad("  steady-state error", 26) +
          (std::isnan(m.steadyStateError)
               ? std::string(r.method == ControlMethod::OpenLoop ? "- (the target is a duty)" : "-")
               : In(m.steadyStateError, r.unit, digits) +
                     (std::isnan(m.steadyStateShare) ? "" : " (" + Fixed(m.steadyStateShare * 100, 2) + " %)")));
    if (!line.csv.empty()) Note("samples written to " + line.csv);
    return kExitSuccess;
}

}  // namespace modelq::tool
