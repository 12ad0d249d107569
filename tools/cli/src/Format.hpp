// How the tool shows things: lines on standard output and notes on standard
// error, numbers, columns of UTF-8 text, codes, parameters and control values
// in their units, and JSON. Names, texts and values as text come from the
// client library (its tables and FormatValue); the tool chooses the language
// shown first (--lang) and puts the other beside it.
#pragma once

#include <modelq/Codes.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace modelq::tool {

// JSON with its keys in the order they were added.
using Json = nlohmann::ordered_json;

// Text from outside (a board's type name, a device's USB strings, a key of a
// file, a word of the command line) as it is shown: control characters
// escaped (\x1B, \n), so that it can neither move the cursor nor start a line.
std::string Escaped(std::string_view outside);

// A line on standard output. Control characters that reach it all the same
// are escaped; the line feeds of a text of several lines are kept.
void Print(const std::string& line);
// One JSON value on a line of its own on standard output; bytes that are no
// UTF-8 show as U+FFFD, and DEL and the C1 controls, which JSON may carry
// raw, go as \u escapes like the other controls.
void PrintJson(const Json& value);
std::string Dump(const Json& value, int indent = -1);
// "modelq: LINE" on standard error, after what standard output holds so far;
// control characters escaped as by Print.
void Note(const std::string& line);

// The language shown first (--lang); English by default.
void SetLanguage(Language language);
Language ShownLanguage();
// Two texts, the language shown first: "Control mode, 制御モード".
std::string Both(std::string_view english, std::string_view japanese);

std::string Hex(std::uint32_t value, int digits = 2);  // 0x06
std::string Fixed(double value, int decimals);
// Seconds as given, in as few digits as they need: "0.25 s", "2 s".
std::string Seconds(double seconds);
// A count with its noun, singular for 1: "1 sample", "0 frames".
std::string Count(std::uint64_t n, std::string_view noun);

// Columns that a UTF-8 text takes on a terminal: East Asian wide characters
// take two, every other character (and every byte that is no UTF-8) one.
std::size_t DisplayWidth(std::string_view text);
// The text padded to `width` columns, or followed by one blank when wider.
std::string Pad(const std::string& text, std::size_t width);

// Constant name, Japanese text (as the board has it) and both texts of a
// code, "" when the list does not have it.
std::string NameOf(CodeList list, std::uint8_t code);
std::string TextOf(CodeList list, std::uint8_t code);
std::string TextsOf(CodeList list, std::uint8_t code);
std::string CommandName(std::uint8_t code);  // a reply code gives its request's name
// "ModeGet (0x06, Read mode, モードの取得)"
std::string Describe(std::uint8_t request);
// "2 Config (Configuration mode, 設定モード)", "0x94 ConfigUser (No user settings stored, ...)"
std::string ModeLine(Mode mode);
std::string ErrorLine(ErrorCode error);
// {"code":2,"name":"Config","text":"設定モード","text_en":"Configuration mode"}
Json CodeJson(CodeList list, std::uint8_t code);
template <class Enum>
Json CodeJson(Enum code) {
    return CodeJson(Codes(CodeListOf<Enum>::name), static_cast<std::uint8_t>(code));
}
std::string CommandName(modelq::Command command);

// Names of a list's codes or of parameters, joined by `separator`.
std::string Names(CodeList list, const std::string& separator);
std::string Names(ParameterList list, const std::string& separator);

// A value in its unit (FormatValue), in the language shown first, with the
// other beside it where the two differ: "20.000 kHz", "Open loop オープンループ",
// "no limit 制限なし".
std::string DisplayValue(const Parameter& parameter, std::int64_t value, const Scale& scale = {});
// A control value for the live lines: in its unit, an encoder count with its
// raw count beside ("4000 (360.0°)"), a code as its constant name.
std::string ControlText(const Parameter& value, std::int64_t raw, const Scale& scale);
// A value as JSON: raw, and value and unit in units or name and texts of a
// code; "display" in English.
Json ValueJson(const Parameter& value, std::int64_t raw, const Scale& scale = {});

}  // namespace modelq::tool
