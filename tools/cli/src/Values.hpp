// The values of the command line, parsed and checked: numbers in ranges,
// parameter, mode and control value names, values of parameters. Each
// function throws a usage error (exit 2) that says what was expected.
#pragma once

#include <modelq/Codes.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace modelq::tool {

// An integer from `lo` to `hi`: decimal or 0x hexadecimal, with an optional
// sign; `what` names it in the message ("drive value").
std::int64_t ParseRange(std::string_view what, std::string_view text, std::int64_t lo, std::int64_t hi);

// A number of seconds from `lo` to `hi` (decimal, with a fraction and an
// exponent; no nan or inf).
double ParseSeconds(std::string_view what, std::string_view text, double lo, double hi);

// A configuration parameter by name in any case or by index (0x20).
const Parameter& ConfigParameterNamed(std::string_view name);

// The code of a coded parameter by its constant name in any case or its
// text; none when the text names none of its codes.
std::optional<std::uint8_t> CodeNamed(const Parameter& parameter, std::string_view text);

// A value for a parameter: a number that fits its field, for a coded
// parameter one of its codes, by number, constant name or text.
std::int64_t ParseParameterValue(const Parameter& parameter, std::string_view text);

// A mode that ModeSet can choose, by constant name in any case, text, or number.
Mode ParseMode(std::string_view text);

// The control values of a comma-separated list of names (blanks around names
// are allowed); all of them for an empty list.
ControlValues ParseValueList(std::string_view list);

// The error for a value out of a parameter's range, with the range.
std::string OutOfRange(const Parameter& parameter, std::int64_t value);

}  // namespace modelq::tool
