// The board's codes and parameters with their constant names, the board's
// Japanese texts and English texts, the physical units of the values, and
// the rules that the codes carry (which mode takes a command, which modes can
// be chosen, the drive range of each control method). The typed names of the
// codes (enum class Mode, ControlMethod, ...) are in <modelq/Names.hpp>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <qfmt.h>

#include "modelq/Error.hpp"
#include "modelq/Export.hpp"
#include "modelq/Names.hpp"

namespace modelq {

// One code of a code list. `name` is its constant name, the enumerator of
// <modelq/Names.hpp> (Mode::Control is "Control"); `japanese` is the board's
// display text (UTF-8), `english` ours.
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

// The row of a typed code (Find(Mode::Control)); null for a value its list
// does not have.
template <class Enum>
const Code* Find(Enum code) {
    return Find(Codes(CodeListOf<Enum>::name), static_cast<std::uint8_t>(code));
}
// Its constant name; "0x2A" for a value its list does not have.
template <class Enum>
std::string NameOf(Enum code);

// ------------------------------------------------------------ rules of the codes

// The mode a command needs: Config for the commands that change settings,
// Control for the motor commands and periodic replies; none when every mode
// takes it.
MODELQ_CLIENT_API std::optional<Mode> ModeNeeded(Command command);
// The modes that ModeSet can choose (Reset, Config, Control), and whether one can.
MODELQ_CLIENT_API std::span<const Mode> SelectableModes();
MODELQ_CLIENT_API bool IsSelectable(Mode mode);

// What a motor output (MotorControl, Drive) is in a control method: its range,
// what it counts and what it is shown in.
struct DriveRange {
    ControlMethod method;
    std::int32_t min;
    std::int32_t max;
    std::string_view rawUnit;    // "0.1 %" in OpenLoop
    std::string_view shownUnit;  // "%"
    double scale;                // shown units per raw step (0.1)
    std::uint8_t decimals;       // digits shown after the point
};
// The range of the method; null for a code that ControlMethod does not have.
MODELQ_CLIENT_API const DriveRange* FindDriveRange(ControlMethod method);

// A set of control values (bit i for ControlParameterIndex i), as periodic
// replies start them and samples carry them.
class ControlValues {
public:
    constexpr ControlValues() noexcept = default;
    constexpr ControlValues(std::initializer_list<ControlParameterIndex> values) noexcept {
        for (ControlParameterIndex v : values) mask_ = static_cast<std::uint8_t>(mask_ | Bit(v));
    }
    // All of them, and the set of a mask as it stands (bits beyond the
    // control values included: the calls that take one refuse those).
    static constexpr ControlValues All() noexcept { return FromMask(kControlValueMask); }
    static constexpr ControlValues FromMask(std::uint8_t mask) noexcept {
        ControlValues v;
        v.mask_ = mask;
        return v;
    }
    constexpr std::uint8_t Mask() const noexcept { return mask_; }
    constexpr bool Has(ControlParameterIndex value) const noexcept { return (mask_ & Bit(value)) != 0; }
    constexpr bool Empty() const noexcept { return mask_ == 0; }
    // Within the control values: no bit beyond them.
    constexpr bool Valid() const noexcept { return (mask_ & ~kControlValueMask) == 0; }
    constexpr std::size_t Count() const noexcept {
        std::size_t n = 0;
        for (std::uint8_t m = mask_; m != 0; m = static_cast<std::uint8_t>(m & (m - 1))) ++n;
        return n;
    }
    constexpr ControlValues operator|(ControlValues other) const noexcept { return FromMask(mask_ | other.mask_); }
    constexpr ControlValues operator&(ControlValues other) const noexcept { return FromMask(mask_ & other.mask_); }
    constexpr bool operator==(const ControlValues&) const noexcept = default;

private:
    static constexpr std::uint8_t Bit(ControlParameterIndex v) noexcept {
        const auto i = static_cast<unsigned>(v);
        return i < 8 ? static_cast<std::uint8_t>(1u << i) : std::uint8_t{0};
    }
    std::uint8_t mask_ = 0;
};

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
    CodeList codes;              // the codes the value takes; empty for a number
    std::uint8_t width;          // bytes of the value on the wire: 1, 2 or 4
    bool isSigned;               //
    std::int64_t min;            // smallest and greatest value of the field
    std::int64_t max;            //
    Unit unit;                   // how the raw value reads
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
// The parameter of a typed index (always one of the list's).
MODELQ_CLIENT_API const Parameter& ParameterOf(ConfigParameterIndex index);
MODELQ_CLIENT_API const Parameter& ParameterOf(ControlParameterIndex index);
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
    std::string_view
        unit;  // the parameter's shownUnit: "kHz", "%", "°C", "A", "°", "rpm", "ms", "bit/s"; empty for a gain
};

// The checks that every request passes before anything is sent (a Board
// applies them to each request; a front door may apply them earlier). Each
// throws ArgumentError with the library's message.
//   a setting: within the field and, for a coded parameter, one of its codes;
MODELQ_CLIENT_API void CheckParameterValue(const Parameter& parameter, std::int64_t value);
//   a setting written back as it was read: within the field;
MODELQ_CLIENT_API void CheckRawParameterValue(const Parameter& parameter, std::int64_t value);
//   a mode that ModeSet can choose;
MODELQ_CLIENT_API void CheckModeChoice(Mode mode);
//   a motor output within the drive range of a control method.
MODELQ_CLIENT_API void CheckDriveValue(ControlMethod method, std::int64_t value);

// The raw value of a parameter in its unit; none for codes and plain numbers.
MODELQ_CLIENT_API std::optional<Quantity> InUnits(const Parameter& parameter, std::int64_t raw,
                                                  const Scale& scale = {});

// ------------------------------------------------------------ values as text

// The language of a text for people: the board's Japanese texts, or ours in English.
enum class Language : std::uint8_t { English, Japanese };

// A parameter's raw value as text in its shown unit, the digits of its row:
// "20.000 kHz", "30.0 %", "25.0 °C", "0.00 A", "90.0°", "1500 rpm", "100 ms",
// "115200 bit/s", a gain "1.0000"; "no limit" (制限なし) where a raw 0 means
// that; a coded value as its code's text ("Open loop", "オープンループ"),
// "unknown code 9" (不明なコード 9) for a code its list does not have; a plain
// number as it is. Values are rounded, never changed: a current whose
// reading gives 0.0029 A reads "0.00 A", and no text reads "-0.0".
MODELQ_CLIENT_API std::string FormatValue(const Parameter& parameter, std::int64_t raw,
                                          Language language = Language::English, const Scale& scale = {});
// A code's text in the language; "unknown code 9" for one its list does not have.
MODELQ_CLIENT_API std::string FormatCode(CodeList list, std::int64_t code, Language language = Language::English);
template <class Enum>
std::string FormatCode(Enum code, Language language = Language::English) {
    return FormatCode(Codes(CodeListOf<Enum>::name), static_cast<std::uint8_t>(code), language);
}
// A motor output in the unit of a control method: "30.0 %", "500 rpm".
MODELQ_CLIENT_API std::string FormatDrive(ControlMethod method, std::int64_t value);
// What a parameter's raw value counts and what it is shown in: "Hz, shown in
// kHz" (Hz、表示は kHz), "ms", "0.1 %, shown in %"; empty for a code or a
// plain number.
MODELQ_CLIENT_API std::string FormatUnit(const Parameter& parameter, Language language = Language::English);

// Integer in decimal or 0x hexadecimal, with an optional sign; the whole text
// must be the number.
MODELQ_CLIENT_API std::optional<std::int64_t> ParseInteger(std::string_view text);

template <class Enum>
std::string NameOf(Enum code) {
    if (const Code* c = Find(code)) return std::string(c->name);
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto v = static_cast<std::uint8_t>(code);
    return std::string{'0', 'x', kHex[v >> 4], kHex[v & 15]};
}

}  // namespace modelq
