// Values as text for people, in English or Japanese: one formatter for every
// way in (the tool, Python's str(), the dashboard).
#include <cstdio>

#include "modelq/Codes.hpp"

namespace modelq {

namespace {

// "%.*f", with a negative zero of the rounding shown as zero.
std::string Fixed(double value, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string out = buf;
    if (out.size() > 1 && out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    return out;
}

// A number and its unit: "20.000 kHz"; an angle takes its sign without a blank, "90.0°".
std::string WithUnit(const std::string& number, std::string_view unit) {
    if (unit.empty()) return number;
    if (unit == "°") return number + std::string(unit);
    return number + " " + std::string(unit);
}

std::string_view Text(const Code& code, Language language) {
    return language == Language::Japanese ? code.japanese : code.english;
}

}  // namespace

std::string FormatCode(CodeList list, std::int64_t code, Language language) {
    if (code >= 0 && code <= 0xFF)
        if (const Code* c = Find(list, static_cast<std::uint8_t>(code))) return std::string(Text(*c, language));
    return (language == Language::Japanese ? "不明なコード " : "unknown code ") + std::to_string(code);
}

std::string FormatValue(const Parameter& parameter, std::int64_t raw, Language language, const Scale& scale) {
    if (!parameter.codes.empty()) return FormatCode(parameter.codes, raw, language);
    if (raw == 0 && parameter.zeroIsNoLimit) return language == Language::Japanese ? "制限なし" : "no limit";
    if (const std::optional<Quantity> q = InUnits(parameter, raw, scale))
        return WithUnit(Fixed(q->value, parameter.decimals), q->unit);
    return WithUnit(std::to_string(raw), parameter.shownUnit);
}

std::string FormatDrive(ControlMethod method, std::int64_t value) {
    const DriveRange* range = FindDriveRange(method);
    if (range == nullptr) return std::to_string(value);
    return WithUnit(Fixed(static_cast<double>(value) * range->scale, range->decimals), range->shownUnit);
}

std::string FormatUnit(const Parameter& parameter, Language language) {
    const std::string raw(parameter.rawUnit), shown(parameter.shownUnit);
    if (raw.empty() || raw == shown) return raw;
    if (shown.empty()) return raw;  // a gain: a plain factor of its raw steps
    return language == Language::Japanese ? raw + "、表示は " + shown : raw + ", shown in " + shown;
}

}  // namespace modelq
