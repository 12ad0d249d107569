/*
 * Turns values, codes and parameters into the text and JSON that commands write, and sends
 * finished lines to the two standard streams. Lookups in the code tables give an empty string for
 * a code that is not listed, and the functions that build whole lines rely on that. g_language is
 * shared state read anew at every call, so SetLanguage has to run before a text is built for the
 * choice to show in it. The JSON builders don't read it, so their fields stay the same under
 * either language.
 */
#include "Format.hpp"

#include <cstdio>

#include "text/Escape.hpp"
#include "text/Utf8.hpp"

namespace modelq::tool {

namespace {

Language g_language = Language::English;

// Inclusive ranges of the characters that take two columns. 設 (U+8A2D) falls in the second range
// and counts two; half-width カ (U+FF76) lies past U+FF60 and counts one.
bool Wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

}  // namespace

void SetLanguage(Language language) { g_language = language; }

Language ShownLanguage() { return g_language; }

std::string Both(std::string_view english, std::string_view japanese) {
    // Equal texts, or one that is missing, give a single text, so no line shows "x, x" or a stray
    // comma.
    if (english == japanese || japanese.empty()) return std::string(english);
    if (english.empty()) return std::string(japanese);
    return g_language == Language::Japanese ? std::string(japanese) + ", " + std::string(english)
                                            : std::string(english) + ", " + std::string(japanese);
}

// Leaves out the second argument that Print passes, so line feeds are escaped here too and outside
// text stays on one line.
std::string Escaped(std::string_view outside) { return text::EscapeControls(outside); }

namespace {

// Writes by length rather than as a C string, so a zero byte inside the text would not cut the
// line short.
void WriteLine(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
}

}  // namespace

void Print(const std::string& line) { WriteLine(stdout, text::EscapeControls(line, true)); }

std::string Dump(const Json& value, int indent) {
    // The dump is UTF-8 (U+FFFD for what was none) with C0 controls escaped;
    // DEL and U+0080 to U+009F can only stand inside its strings, where
    // \u007F and \u0080 mean the same.
    const std::string raw = value.dump(indent, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto byte = static_cast<unsigned char>(raw[i]);
        // Zero after the last byte, which fails the range test below, so a final 0xC2 is copied as
        // it is.
        const auto next = i + 1 < raw.size() ? static_cast<unsigned char>(raw[i + 1]) : 0;
        if (byte == 0x7F) {
            // In UTF-8 the byte 0x7F is never part of a longer sequence, so testing single bytes
            // cannot hit the middle of a character.
            out += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00" + std::string(1, "0123456789abcdef"[next >> 4]) + "0123456789abcdef"[next & 0xF];
            // The second byte is already in the escape; without this step it would be copied again
            // as a lone continuation byte.
            ++i;
        } else {
            out += raw[i];
        }
    }
    return out;
}

void PrintJson(const Json& value) { WriteLine(stdout, Dump(value)); }

void Note(const std::string& line) {
    std::fflush(stdout);  // keep the order of the two streams on a shared terminal
    WriteLine(stderr, "modelq: " + text::EscapeControls(line, true));
}

// `digits` is a minimum filled with zeros, not a limit: Hex(0x123) gives 0x123. The buffer holds
// the prefix and up to 13 digits.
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

// %g drops trailing zeros, so 2.0 shows as "2 s", where Fixed would keep its decimals.
std::string Seconds(double seconds) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.10g s", seconds);
    return buf;
}

// The plural only adds an s at the end, so the noun must form it that way: "broken frame" becomes
// "broken frames".
std::string Count(std::uint64_t n, std::string_view noun) {
    std::string out = std::to_string(n);
    out.append(" ").append(noun);
    if (n != 1) out += 's';
    return out;
}

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const text::Utf8Char c = text::DecodeUtf8(text, i);
        // Size 0 marks a byte that does not decode; stepping over that one byte keeps the loop
        // moving and lets decoding resume at the next.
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

// Counts columns, not bytes: 設定 is six bytes but four columns, so a width of 6 adds two blanks.
// The single blank after a text that fills its column keeps it apart from the next one.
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

std::string TextsOf(CodeList list, std::uint8_t code) {
    const Code* c = Find(list, code);
    return c ? Both(c->english, c->japanese) : std::string();
}

std::string Describe(std::uint8_t request) {
    const Code* c = FindCommand(request);
    return CommandName(request) + " (" + Hex(request) + (c ? ", " + Both(c->english, c->japanese) : "") + ")";
}

namespace {

// "2 Config (Configuration mode, 設定モード)"
std::string CodeLine(const std::string& number, CodeList list, std::uint8_t code) {
    // An empty name means the list lacks the code; FormatCode's text then stands in for the name
    // and both texts.
    const std::string name = NameOf(list, code);
    if (name.empty()) return number + " (" + FormatCode(list, code, g_language) + ")";
    return number + " " + name + " (" + TextsOf(list, code) + ")";
}

}  // namespace

std::string ModeLine(Mode mode) {
    const auto code = static_cast<std::uint8_t>(mode);
    return CodeLine(std::to_string(code), ModeCodes(), code);
}

std::string ErrorLine(ErrorCode error) {
    const auto code = static_cast<std::uint8_t>(error);
    return CodeLine(Hex(code), ErrorCodes(), code);
}

// The cast selects the std::uint8_t overload; without it this function would call itself without
// end.
std::string CommandName(modelq::Command command) { return CommandName(static_cast<std::uint8_t>(command)); }

// An unlisted code still gives all four keys, with empty strings for its name and texts.
Json CodeJson(CodeList list, std::uint8_t code) {
    const Code* c = Find(list, code);
    return Json{{"code", code},
                {"name", NameOf(list, code)},
                {"text", TextOf(list, code)},
                {"text_en", c ? std::string(c->english) : std::string()}};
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

// Formats the value in both languages and compares the results, so a plain number with its unit
// appears once and only differing words appear twice.
std::string DisplayValue(const Parameter& parameter, std::int64_t value, const Scale& scale) {
    const Language other = g_language == Language::Japanese ? Language::English : Language::Japanese;
    const std::string first = FormatValue(parameter, value, g_language, scale);
    const std::string second = FormatValue(parameter, value, other, scale);
    return first == second ? first : first + " " + second;
}

// Unlike DisplayValue, gives one language only. A code missing from its list gives an empty text.
std::string ControlText(const Parameter& value, std::int64_t raw, const Scale& scale) {
    switch (value.unit) {
    case Unit::Code: return NameOf(value.codes, static_cast<std::uint8_t>(raw));
    case Unit::Count:
    case Unit::CountPerPeriod: return std::to_string(raw) + " (" + FormatValue(value, raw, g_language, scale) + ")";
    default: return FormatValue(value, raw, g_language, scale);
    }
}

Json ValueJson(const Parameter& value, std::int64_t raw, const Scale& scale) {
    Json j{{"raw", raw}};
    if (value.unit == Unit::Code) {
        j["name"] = NameOf(value.codes, static_cast<std::uint8_t>(raw));
        j["text"] = TextOf(value.codes, static_cast<std::uint8_t>(raw));
        j["text_en"] = FormatValue(value, raw, Language::English);
    } else if (const std::optional<Quantity> q = InUnits(value, raw, scale)) {
        j["value"] = q->value;
        j["unit"] = std::string(q->unit);
    }
    j["display"] = FormatValue(value, raw, Language::English, scale);
    return j;
}

}  // namespace modelq::tool
