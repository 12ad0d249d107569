// How the tool shows codes, parameters and control values: names and texts
// come from the client library's tables, the number formats are the tool's.
#pragma once

#include <modelq/Codes.hpp>

#include <cstdint>
#include <string>

namespace modelq::tool {

// Constant name and Japanese text of a code, "" when the list does not have it.
std::string NameOf(CodeList list, std::uint8_t code);
std::string TextOf(CodeList list, std::uint8_t code);
std::string CommandName(std::uint8_t code);  // a reply code gives its request's name
std::string CommandText(std::uint8_t code);

// Names of a list's codes or of parameters, joined by `separator`.
std::string Names(CodeList list, const std::string& separator);
std::string Names(ParameterList list, const std::string& separator);

// A configuration value in its unit, e.g. "20.000 kHz", "OpenLoop オープンループ".
std::string DisplayValue(const Parameter& parameter, std::int64_t value);
// A control value for the monitor: text, and a JSON object with raw, value and unit.
std::string ControlText(const Parameter& value, std::int64_t raw, const Scale& scale);
std::string ControlJson(const Parameter& value, std::int64_t raw, const Scale& scale);

bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace modelq::tool
