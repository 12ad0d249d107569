// The board's codes and parameters with their constant names, the board's
// Japanese texts and English texts, and the physical units of the values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <qfmt.h>

#include "modelq/Export.hpp"

namespace modelq {

// One code of a code list. `name` is the constant of the object API's list
// class (Orvane::Kinetrix::ModelQ::ModeCodeList::Control is "Control");
// `japanese` is the board's display text (UTF-8), `english` ours.
struct Code {
    std::uint8_t code;
    std::string_view name;
    std::string_view japanese;
    std::string_view english;
};
using CodeList = std::span<const Code>;

// A code list by the name of its class in the object API ("CommandCodeList",
// "ModeCodeList", "ErrorCodeList", ...), its codes in ascending order; empty
// for a name that is no list.
MODELQ_CLIENT_API CodeList Codes(std::string_view list);
// The names of all the lists that Codes() knows, in the object API's order.
MODELQ_CLIENT_API std::span<const std::string_view> CodeListNames();

// The lists most programs need.
MODELQ_CLIENT_API CodeList CommandCodes();
MODELQ_CLIENT_API CodeList ModeCodes();
MODELQ_CLIENT_API CodeList ErrorCodes();
MODELQ_CLIENT_API CodeList ControlStateCodes();

// The code of the list, or null when the list does not have it.
MODELQ_CLIENT_API const Code* Find(CodeList list, std::uint8_t code);
// The code whose constant name matches in any case, or whose Japanese or
// English text matches exactly; null when none does.
MODELQ_CLIENT_API const Code* Find(CodeList list, std::string_view nameOrText);
// A command or reply code: a reply code (bit 7 set) gives its request's row,
// except 0xFF, the error reply.
MODELQ_CLIENT_API const Code* FindCommand(std::uint8_t code);

// How a parameter's raw value reads.
enum class Unit : std::uint8_t {
    Number,              // a plain number
    Code,                // a code of the parameter's code list
    Hertz,               // shown in kHz
    TenthPercent,        // duty ratio in tenths of a percent, shown in %
    FixedGain,           // fixed point with 10 fraction bits
    Milliseconds,        //
    BitsPerSecond,       //
    TemperatureReading,  // sensor reading, shown in °C
    CurrentReading,      // sensor reading, shown in A
    Count,               // encoder count, shown in degrees
    CountPerPeriod,      // encoder count of one control period, shown in rpm
};

// One parameter of the configuration (ConfigGet, ConfigSet) or of the
// control values (ControlGet, periodic replies). `name` is the constant of the
// object API's index list and the field of the record.
struct Parameter {
    std::uint8_t index;
    std::string_view name;
    std::string_view japanese;
    std::string_view english;
    CodeList codes;      // the codes the value takes; empty for a number
    std::uint8_t width;  // bytes of the value on the wire: 1, 2 or 4
    bool isSigned;       //
    std::int64_t min;    // smallest and greatest value of the field
    std::int64_t max;    //
    Unit unit;           // how the raw value reads
    std::string_view rawUnit;    // what the raw value counts ("Hz"); empty for a code or a plain number
    std::string_view shownUnit;  // what it is shown in ("kHz"); empty for a code, a plain number, a gain
    double scale;                // shown units per raw step (0.001 kHz per Hz); 0: no plain factor
    std::uint8_t decimals;       // digits shown after the point
    bool zeroIsNoLimit;          // a raw 0 means "no limit" (PositiveMax, NegativeMax, Timeout)
};
using ParameterList = std::span<const Parameter>;

MODELQ_CLIENT_API ParameterList ConfigParameters();   // the 21 configuration parameters, by index
MODELQ_CLIENT_API ParameterList ControlParameters();  // the 6 control values, by index

// The parameter by index, or null.
MODELQ_CLIENT_API const Parameter* FindParameter(ParameterList list, std::uint8_t index);
// The parameter by constant name in any case, or by index number (decimal or
// 0x hex); null when none matches.
MODELQ_CLIENT_API const Parameter* FindParameter(ParameterList list, std::string_view nameOrIndex);

// The parameter's field of a record, sign-extended where signed.
MODELQ_CLIENT_API std::int64_t ValueOf(const Parameter& parameter, const QFMT_PARA_CONFIG_PARAM& config);
MODELQ_CLIENT_API std::int64_t ValueOf(const Parameter& parameter, const QFMT_PARA_CONTROL_PARAM& control);

// What the unit conversions need to know about the motor.
struct Scale {
    std::int32_t pulsesPerRevolution = 1000;  // encoder pulses per revolution (four counts each)
    std::int32_t intervalMs = 1;              // ControlPeriod: the interval of a relative count
};

// A raw value in its physical unit.
struct Quantity {
    double value;
    std::string_view unit;  // the parameter's shownUnit: "kHz", "%", "°C", "A", "°", "rpm", "ms", "bit/s"; empty for a gain
};

// The raw value of a parameter in its unit; none for codes and plain numbers.
MODELQ_CLIENT_API std::optional<Quantity> InUnits(const Parameter& parameter, std::int64_t raw,
                                                  const Scale& scale = {});

// Integer in decimal or 0x hexadecimal, with an optional sign; the whole text
// must be the number.
MODELQ_CLIENT_API std::optional<std::int64_t> ParseInteger(std::string_view text);

}  // namespace modelq
