// How the tool shows things: lines on standard output and notes on standard
// error, numbers, columns of UTF-8 text, codes, parameters and control values
// in their units, and JSON. Names and texts come from the client library's
// tables; the number formats are the tool's.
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

// A line on standard output.
void Print(const std::string& line);
// One JSON value on a line of its own on standard output; bytes that are no
// UTF-8 show as U+FFFD.
void PrintJson(const Json& value);
std::string Dump(const Json& value);
// "modelq: LINE" on standard error, after what standard output holds so far.
void Note(const std::string& line);

std::string Hex(std::uint32_t value, int digits = 2);  // 0x06
std::string Fixed(double value, int decimals);

// Columns that a UTF-8 text takes on a terminal: East Asian wide characters
// take two, every other character (and every byte that is no UTF-8) one.
std::size_t DisplayWidth(std::string_view text);
// The text padded to `width` columns, or followed by one blank when wider.
std::string Pad(const std::string& text, std::size_t width);

// Constant name and Japanese text of a code, "" when the list does not have it.
std::string NameOf(CodeList list, std::uint8_t code);
std::string TextOf(CodeList list, std::uint8_t code);
std::string CommandName(std::uint8_t code);  // a reply code gives its request's name
std::string CommandText(std::uint8_t code);
// "ModeGet (0x06, モードの取得)"
std::string Describe(std::uint8_t request);
// "2 Config 設定モード", "0x94 ConfigUser ユーザーの設定データが保存されていません。"
std::string ModeLine(Mode mode);
std::string ErrorLine(ErrorCode error);
// {"code":2,"name":"Config","text":"設定モード"}
Json CodeJson(CodeList list, std::uint8_t code);
template <class Enum>
Json CodeJson(Enum code) {
    return CodeJson(Codes(CodeListOf<Enum>::name), static_cast<std::uint8_t>(code));
}
std::string CommandName(modelq::Command command);

// Names of a list's codes or of parameters, joined by `separator`.
std::string Names(CodeList list, const std::string& separator);
std::string Names(ParameterList list, const std::string& separator);

// A configuration value in its unit, e.g. "20.000 kHz", "OpenLoop オープンループ".
std::string DisplayValue(const Parameter& parameter, std::int64_t value);
// A control value: text, and a JSON object with raw, value and unit (or name and text).
std::string ControlText(const Parameter& value, std::int64_t raw, const Scale& scale);
Json ControlJson(const Parameter& value, std::int64_t raw, const Scale& scale);

}  // namespace modelq::tool
