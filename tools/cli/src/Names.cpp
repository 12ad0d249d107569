/*
 * Turns codes, configuration values and control readings into the text and JSON that the tool
 * shows. The lookups search a code table and give an empty string when the code is missing, which
 * the value formatters build on. Those formatters switch on the parameter's unit, let InUnits do
 * the scaling where one is needed, and add the decimals and suffix themselves. Nothing here keeps
 * state between calls.
 */
#include "Names.hpp"

#include <cctype>
#include <cstdio>

#include "Json.hpp"

namespace modelq::tool {

namespace {

// `fmt` must hold exactly one conversion, for a double. snprintf cuts the result at 63 characters
// instead of overrunning the buffer.
std::string Format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

std::string NameOf(CodeList list, std::uint8_t code) {
    // A null result becomes "", so callers can test for an unknown code with empty(), as
    // DisplayValue does.
    const Code* c = Find(list, code);
    return c ? std::string(c->name) : std::string();
}

std::string TextOf(CodeList list, std::uint8_t code) {
    const Code* c = Find(list, code);
    return c ? std::string(c->japanese) : std::string();
}

std::string CommandName(std::uint8_t code) {
    const Code* c = FindCommand(code);
    return c ? std::string(c->name) : std::string();
}

std::string CommandText(std::uint8_t code) {
    const Code* c = FindCommand(code);
    return c ? std::string(c->japanese) : std::string();
}

std::string Names(CodeList list, const std::string& separator) {
    std::string out;
    // The separator goes in only once `out` has text, so none leads or trails; an empty list gives
    // "".
    for (const Code& c : list) out += (out.empty() ? "" : separator) + std::string(c.name);
    return out;
}

std::string Names(ParameterList list, const std::string& separator) {
    std::string out;
    for (const Parameter& p : list) out += (out.empty() ? "" : separator) + std::string(p.name);
    return out;
}

std::string DisplayValue(const Parameter& parameter, std::int64_t value) {
    switch (parameter.unit) {
    case Unit::Code: {
        // Code lists are keyed by one byte, hence the narrowing before the lookup.
        const std::string name = NameOf(parameter.codes, static_cast<std::uint8_t>(value));
        if (name.empty()) return "(unknown code)";
        return name + " " + TextOf(parameter.codes, static_cast<std::uint8_t>(value));
    }
    // InUnits must have a conversion for this unit and the next two, as its result is dereferenced
    // unchecked. It already delivers kHz here, so the format only fixes three decimals, as in
    // "20.000 kHz".
    case Unit::Hertz: return Format("%.3f kHz", InUnits(parameter, value)->value);
    case Unit::TenthPercent: return Format("%.1f %%", InUnits(parameter, value)->value);
    case Unit::FixedGain: return Format("%.4f", InUnits(parameter, value)->value);
    // Stored in the unit shown, so the integer is printed without scaling.
    case Unit::Milliseconds: return std::to_string(value) + " ms";
    case Unit::BitsPerSecond: return std::to_string(value) + " bit/s";
    default: return std::to_string(value);
    }
}

std::string ControlText(const Parameter& value, std::int64_t raw, const Scale& scale) {
    // May be empty for units without a conversion; only the cases below that rely on a scaled
    // value dereference it.
    const std::optional<Quantity> q = InUnits(value, raw, scale);
    switch (value.unit) {
    case Unit::Code: return NameOf(value.codes, static_cast<std::uint8_t>(raw));
    case Unit::TenthPercent: return Format("%.1f", q->value) + " %";
    case Unit::TemperatureReading: return Format("%.1f", q->value) + " °C";
    case Unit::CurrentReading: return Format("%.2f", q->value) + " A";
    // Encoder values show the raw count first, since the degrees, like the rpm below, depend on
    // the scale passed in.
    case Unit::Count: return std::to_string(raw) + " (" + Format("%.1f", q->value) + " deg)";
    case Unit::CountPerPeriod: return std::to_string(raw) + " (" + Format("%.0f", q->value) + " rpm)";
    default: return std::to_string(raw);
    }
}

std::string ControlJson(const Parameter& value, std::int64_t raw, const Scale& scale) {
    JsonObject j;
    j.Add("raw", raw);
    // "raw" is present in every object. A code adds its name and text, both empty if unknown;
    // another unit adds value and unit if InUnits can convert it, and otherwise "raw" stands
    // alone.
    if (value.unit == Unit::Code) {
        j.Add("name", NameOf(value.codes, static_cast<std::uint8_t>(raw)))
            .Add("text", TextOf(value.codes, static_cast<std::uint8_t>(raw)));
    } else if (const std::optional<Quantity> q = InUnits(value, raw, scale)) {
        j.Add("value", q->value).Add("unit", std::string(q->unit));
    }
    return j.Str();
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    // Equal sizes also keep the index within `b` in the loop. The casts there matter because
    // tolower is undefined for negative char values.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace modelq::tool
