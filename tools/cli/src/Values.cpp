/*
 * Turns words of the command line into checked values. A word is read as a number or looked up as
 * a name, then held against a range or against the client library's own check. A refusal leaves as
 * UsageError, and the library's ArgumentError is turned into one with the same text, so that
 * callers handle a single kind of failure. The functions share no state and may be called in any
 * order.
 */
#include "Values.hpp"

#include <modelq/Board.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>

#include "Errors.hpp"
#include "Format.hpp"

namespace modelq::tool {

namespace {

// A word of the command line in a message, escaped: it may hold anything.
std::string Quoted(std::string_view text) {
    std::string out = "'";
    out.append(Escaped(text)).append("'");
    return out;
}

// %g leaves out trailing zeros: a limit of 60 prints as "60", where std::to_string would give
// "60.000000".
std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Blank text has to end here: substr with npos as its start would throw std::out_of_range. The
    // result is a view into the caller's text, not a copy.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::int64_t ParseRange(std::string_view what, std::string_view text, std::int64_t lo, std::int64_t hi) {
    const std::optional<std::int64_t> v = ParseInteger(text);
    if (!v) throw UsageError(Quoted(text) + " is no number for " + std::string(what) + " (decimal or 0x hex)");
    // Both ends belong to the range: from 0 to 10, 10 passes and 11 throws.
    if (*v < lo || *v > hi)
        throw UsageError(std::string(what) + " " + std::to_string(*v) + " is out of range (" + std::to_string(lo) +
                         " to " + std::to_string(hi) + ")");
    return *v;
}

double ParseSeconds(std::string_view what, std::string_view text, double lo, double hi) {
    double v = 0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first character that is not part of the number, so "1.5s" leaves
    // `stop` on the "s" and the comparison with `end` refuses it. It skips no leading blank and
    // takes no plus sign.
    const auto [stop, error] = std::from_chars(text.data(), end, v, std::chars_format::general);
    // from_chars reads nan and inf too; a range check with >= and <= refuses both.
    if (text.empty() || error != std::errc() || stop != end || !(v >= lo && v <= hi))
        throw UsageError(std::string(what) + " takes a number of seconds from " + Number(lo) + " to " + Number(hi) +
                         ", not " + Quoted(text));
    return v;
}

const Parameter& ConfigParameterNamed(std::string_view name) {
    const Parameter* p = FindParameter(ConfigParameters(), name);
    if (p == nullptr)
        throw UsageError("no parameter " + Quoted(name) + ": one of " + Names(ConfigParameters(), ", ") +
                         ", or an index such as 0x20");
    return *p;
}

std::optional<std::uint8_t> CodeNamed(const Parameter& parameter, std::string_view text) {
    if (const Code* c = Find(parameter.codes, text)) return c->code;
    return std::nullopt;
}

std::string OutOfRange(const Parameter& parameter, std::int64_t value) {
    return std::to_string(value) + " is out of range for " + std::string(parameter.name) + " (" +
           std::to_string(parameter.min) + " to " + std::to_string(parameter.max) + ", " +
           std::to_string(parameter.width) + "-byte field)";
}

std::int64_t ParseParameterValue(const Parameter& parameter, std::string_view text) {
    // The number is tried first, so names are looked up only for text that is no integer, and only
    // for a coded parameter.
    std::optional<std::int64_t> v = ParseInteger(text);
    if (!v && parameter.unit == Unit::Code) {
        if (const std::optional<std::uint8_t> code = CodeNamed(parameter, text)) v = *code;
    }
    if (!v) {
        std::string expected = "a number (decimal or 0x hex)";
        if (parameter.unit == Unit::Code) expected += " or one of " + Names(parameter.codes, " ");
        throw UsageError(Quoted(text) + " is no value for " + std::string(parameter.name) + ": expected " + expected);
    }
    // The range comes before the library's check so that its message can show the limits. A number
    // between the limits that is none of the codes passes here and is refused below.
    if (*v < parameter.min || *v > parameter.max) throw UsageError(OutOfRange(parameter, *v));
    try {
        CheckParameterValue(parameter, *v);  // a coded parameter takes its codes only
    } catch (const ArgumentError& e) {
        throw UsageError(e.what());
    }
    return *v;
}

Mode ParseMode(std::string_view text) {
    std::optional<Mode> mode;
    // A name wins over a number. A number outside 0 to 255 leaves `mode` empty and gets the
    // message with the choices; one inside is cast even if no mode has it, and CheckModeChoice
    // decides.
    if (const Code* c = Find(ModeCodes(), text))
        mode = static_cast<Mode>(c->code);
    else if (const std::optional<std::int64_t> n = ParseInteger(text); n && *n >= 0 && *n <= UINT8_MAX)
        mode = static_cast<Mode>(*n);
    if (!mode) {
        std::string choices;
        for (Mode m : SelectableModes()) choices += (choices.empty() ? "" : ", ") + NameOf(m);
        throw UsageError("no mode " + Quoted(text) + ": one of " + choices + ", or its number");
    }
    try {
        CheckModeChoice(*mode);
    } catch (const ArgumentError& e) {
        throw UsageError(e.what());
    }
    return *mode;
}

ControlValues ParseValueList(std::string_view list) {
    if (Trimmed(list).empty()) return kAllControlValues;
    ControlValues values;
    // `start` ends one past the size, which stops the loop: "a, b" has 4 characters, and `start`
    // goes 0, 2, 5. After a trailing comma it equals the size, which gives one more, empty item
    // that is skipped.
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view item = Trimmed(list.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) continue;
        const Parameter* found = FindParameter(ControlParameters(), item);
        if (found == nullptr)
            throw UsageError("no control value " + Quoted(item) + ": use " + Names(ControlParameters(), ", "));
        values = values | ControlValues{static_cast<ControlParameterIndex>(found->index)};
    }
    // A list such as "," gets this far: it is not blank, so it does not mean all values, yet each
    // of its items is empty.
    if (values.Empty()) throw UsageError("--values names no control value");
    return values;
}

}  // namespace modelq::tool
