#include "Format.hpp"

#include <cstdio>

#include "text/Utf8.hpp"

namespace modelq::tool {

namespace {

std::string Format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

bool Wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

}  // namespace

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void PrintJson(const Json& value) { Print(Dump(value)); }

void Note(const std::string& line) {
    std::fflush(stdout);  // keep the order of the two streams on a shared terminal
    std::fprintf(stderr, "modelq: %s\n", line.c_str());
}

std::string Hex(std::uint32_t value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

std::string Fixed(double value, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const text::Utf8Char c = text::DecodeUtf8(text, i);
        if (c.size == 0) {
            ++width;
            ++i;
            continue;
        }
        width += Wide(c.code) ? 2 : 1;
        i += c.size;
    }
    return width;
}

std::string Pad(const std::string& text, std::size_t width) {
    const std::size_t w = DisplayWidth(text);
    return w >= width ? text + " " : text + std::string(width - w, ' ');
}

std::string NameOf(CodeList list, std::uint8_t code) {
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

std::string Describe(std::uint8_t request) {
    return CommandName(request) + " (" + Hex(request) + ", " + CommandText(request) + ")";
}

std::string ModeLine(Mode mode) {
    const auto code = static_cast<std::uint8_t>(mode);
    return std::to_string(code) + " " + NameOf(ModeCodes(), code) + " " + TextOf(ModeCodes(), code);
}

std::string ErrorLine(ErrorCode error) {
    const auto code = static_cast<std::uint8_t>(error);
    return Hex(code) + " " + NameOf(ErrorCodes(), code) + " " + TextOf(ErrorCodes(), code);
}

std::string CommandName(modelq::Command command) { return CommandName(static_cast<std::uint8_t>(command)); }

Json CodeJson(CodeList list, std::uint8_t code) {
    return Json{{"code", code}, {"name", NameOf(list, code)}, {"text", TextOf(list, code)}};
}

std::string Names(CodeList list, const std::string& separator) {
    std::string out;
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
        const std::string name = NameOf(parameter.codes, static_cast<std::uint8_t>(value));
        if (name.empty()) return "(unknown code)";
        return name + " " + TextOf(parameter.codes, static_cast<std::uint8_t>(value));
    }
    case Unit::Hertz: return Format("%.3f kHz", InUnits(parameter, value)->value);
    case Unit::TenthPercent: return Format("%.1f %%", InUnits(parameter, value)->value);
    case Unit::FixedGain: return Format("%.4f", InUnits(parameter, value)->value);
    case Unit::Milliseconds: return std::to_string(value) + " ms";
    case Unit::BitsPerSecond: return std::to_string(value) + " bit/s";
    default: return std::to_string(value);
    }
}

std::string ControlText(const Parameter& value, std::int64_t raw, const Scale& scale) {
    const std::optional<Quantity> q = InUnits(value, raw, scale);
    switch (value.unit) {
    case Unit::Code: return NameOf(value.codes, static_cast<std::uint8_t>(raw));
    case Unit::TenthPercent: return Format("%.1f", q->value) + " %";
    case Unit::TemperatureReading: return Format("%.1f", q->value) + " °C";
    case Unit::CurrentReading: return Format("%.2f", q->value) + " A";
    case Unit::Count: return std::to_string(raw) + " (" + Format("%.1f", q->value) + " deg)";
    case Unit::CountPerPeriod: return std::to_string(raw) + " (" + Format("%.0f", q->value) + " rpm)";
    default: return std::to_string(raw);
    }
}

Json ControlJson(const Parameter& value, std::int64_t raw, const Scale& scale) {
    Json j{{"raw", raw}};
    if (value.unit == Unit::Code) {
        j["name"] = NameOf(value.codes, static_cast<std::uint8_t>(raw));
        j["text"] = TextOf(value.codes, static_cast<std::uint8_t>(raw));
    } else if (const std::optional<Quantity> q = InUnits(value, raw, scale)) {
        j["value"] = q->value;
        j["unit"] = std::string(q->unit);
    }
    return j;
}

}  // namespace modelq::tool
