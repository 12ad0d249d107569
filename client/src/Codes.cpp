/*
 * Turns the private tables of codes, parameters and drive ranges into the public lists at compile
 * time, and answers the lookups on them by code, name, index or text. While a parameter row is
 * converted it also finds its code list and its unit, so a row with an unknown unit stops the
 * build. Lookups hand out pointers into those constant lists; a failed one gives null or an empty
 * list, except ParameterOf, which returns a reference. To read a field of a raw record, ValueOf
 * goes back from the Parameter to its private row, and InUnits then scales such a value for
 * display.
 */
#include "modelq/Codes.hpp"

#include <Orvane/Kinetrix/ModelQ/DataConverter.hpp>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <utility>

#include "tables/CodeTables.hpp"
#include "tables/ParameterTables.hpp"

namespace modelq {

namespace {

namespace mq = Orvane::Kinetrix::ModelQ;

template <std::size_t N>
constexpr std::array<Code, N> ToCodes(const std::array<tables::CodeRow, N>& rows) {
    std::array<Code, N> out{};
    // Filled by position: the members of Code have to stay in the order code, name, Japanese,
    // English.
    for (std::size_t i = 0; i < N; ++i) out[i] = {rows[i].code, rows[i].name, rows[i].ja, rows[i].en};
    return out;
}

// The typed names of <modelq/Names.hpp> are those of the rows, code for code.
#define MODELQ_CLIENT_TIE_ROW(code, name, ...) \
  static_assert(static_cast<std::uint8_t>(E::name) == (code), "Names.hpp differs from the row " #name);
// The row macro gets no enum from the list, so each struct supplies it as E. The structs are never
// used as objects; defining them is enough to have every row's assertion checked.
#define MODELQ_CLIENT_TIE(Enum, List)          \
  struct Tie##List {                           \
    using E = Enum;                            \
    MODELQ_CODES_##List(MODELQ_CLIENT_TIE_ROW) \
  };
MODELQ_CLIENT_TIE(Command, CommandCodeList)
MODELQ_CLIENT_TIE(Mode, ModeCodeList)
MODELQ_CLIENT_TIE(SystemClock, SystemClockCodeList)
MODELQ_CLIENT_TIE(ErrorReply, ErrorReplyCodeList)
MODELQ_CLIENT_TIE(CommInterface, CommInterfaceCodeList)
MODELQ_CLIENT_TIE(ZeroState, ZeroStateCodeList)
MODELQ_CLIENT_TIE(ControlMethod, ControlMethodCodeList)
MODELQ_CLIENT_TIE(ControlState, ControlStateCodeList)
MODELQ_CLIENT_TIE(ControlReply, ControlReplyCodeList)
MODELQ_CLIENT_TIE(ReplyStart, ReplyStartCodeList)
MODELQ_CLIENT_TIE(ErrorCode, ErrorCodeList)
MODELQ_CLIENT_TIE(TestItemIndex, TestItemIndexList)
MODELQ_CLIENT_TIE(ProductInfomationIndex, ProductInfomationIndexList)
MODELQ_CLIENT_TIE(ConfigParameterIndex, ConfigParameterIndexList)
MODELQ_CLIENT_TIE(ControlParameterIndex, ControlParameterIndexList)
#undef MODELQ_CLIENT_TIE
#undef MODELQ_CLIENT_TIE_ROW
static_assert(kControlValueCount == tables::ControlValueCount && kControlValueMask == tables::AllControlValues,
              "Names.hpp counts the control values of the rows");

// These arrays have static storage, which the lists in kLists and the public functions rely on
// when they refer to them.
#define MODELQ_CLIENT_CODES(List) constexpr auto k##List = ToCodes(tables::List);
MODELQ_CODE_FAMILIES(MODELQ_CLIENT_CODES)
#undef MODELQ_CLIENT_CODES

struct NamedList {
    std::string_view name;
    tables::CodeRows rows;  // the private table it was made from
    CodeList codes;
};
// The table's identifier becomes the public name, so Codes("ModeCodeList") finds kModeCodeList.
#define MODELQ_CLIENT_LIST(List) NamedList{#List, tables::List, k##List},
constexpr std::array kLists{MODELQ_CODE_FAMILIES(MODELQ_CLIENT_LIST)};
#undef MODELQ_CLIENT_LIST

// A separate array because CodeListNames returns a span, which needs the names next to each other
// rather than spread over the NamedList entries.
constexpr auto kListNames = [] {
    std::array<std::string_view, kLists.size()> names{};
    for (std::size_t i = 0; i < kLists.size(); ++i) names[i] = kLists[i].name;
    return names;
}();

constexpr bool SameRows(tables::CodeRows a, tables::CodeRows b) {
    // Has to come first: the loop indexes b with the size of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].code != b[i].code || a[i].name != b[i].name || a[i].ja != b[i].ja) return false;
    return true;
}

// Our list of the codes that a parameter row takes (compared by content: the
// addresses of two tables do not compare in a constant expression everywhere).
constexpr CodeList ListOf(tables::CodeRows rows) {
    // A parameter without codes keeps an empty list, which is how FormatValue knows to show a
    // number instead of a code's text.
    if (rows.empty()) return {};
    for (const NamedList& list : kLists)
        if (SameRows(list.rows, rows)) return list.codes;
    return {};
}

// The unit that a row names, by the constant of modelq::Unit.
constexpr Unit UnitNamed(std::string_view name) {
    constexpr std::pair<std::string_view, Unit> kUnits[] = {
        {"Number", Unit::Number},
        {"Code", Unit::Code},
        {"Hertz", Unit::Hertz},
        {"TenthPercent", Unit::TenthPercent},
        {"FixedGain", Unit::FixedGain},
        {"Milliseconds", Unit::Milliseconds},
        {"BitsPerSecond", Unit::BitsPerSecond},
        {"TemperatureReading", Unit::TemperatureReading},
        {"CurrentReading", Unit::CurrentReading},
        {"Count", Unit::Count},
        {"CountPerPeriod", Unit::CountPerPeriod},
    };
    for (const auto& [n, unit] : kUnits)
        if (n == name) return unit;
    throw "a parameter row names a unit that modelq::Unit does not have";  // not a constant expression: fails the build
}

template <std::size_t N>
constexpr std::array<Parameter, N> ToParameters(const std::array<tables::ParameterRow, N>& rows) {
    std::array<Parameter, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        const tables::ParameterRow& r = rows[i];
        // Positional as well, so a member added to Parameter needs its value at the same place
        // here. The limits are worked out from the row once, at build time.
        out[i] = {r.index,
                  r.name,
                  r.ja,
                  r.en,
                  ListOf(r.codes),
                  r.width,
                  r.isSigned,
                  tables::MinValue(r),
                  tables::MaxValue(r),
                  UnitNamed(r.unit),
                  r.rawUnit,
                  r.shownUnit,
                  r.scale,
                  r.decimals,
                  r.zeroIsNoLimit};
    }
    return out;
}

constexpr auto kConfig = ToParameters(tables::ConfigParameters);
constexpr auto kControl = ToParameters(tables::ControlParameters);

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which the bytes of Japanese text can be where char is signed.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The public Parameter does not carry the field's offset, so the row is looked up again by index.
// The result is dereferenced unchecked: the index has to be one of the given table.
const tables::ParameterRow& RowOf(tables::ParameterRows rows, const Parameter& parameter) {
    return *tables::FindParameter(rows, parameter.index);
}

}  // namespace

CodeList Codes(std::string_view list) {
    for (const NamedList& l : kLists)
        if (l.name == list) return l.codes;
    return {};
}

std::span<const std::string_view> CodeListNames() { return kListNames; }

CodeList CommandCodes() { return kCommandCodeList; }
CodeList ModeCodes() { return kModeCodeList; }
CodeList ErrorCodes() { return kErrorCodeList; }
CodeList ControlStateCodes() { return kControlStateCodeList; }

const Code* Find(CodeList list, std::uint8_t code) {
    for (const Code& c : list)
        if (c.code == code) return &c;
    return nullptr;
}

// Names match in any case, the Japanese and English texts only exactly. The first entry that
// matches in any of the three ways wins.
const Code* Find(CodeList list, std::string_view nameOrText) {
    for (const Code& c : list)
        if (EqualsNoCase(c.name, nameOrText) || c.japanese == nameOrText || c.english == nameOrText) return &c;
    return nullptr;
}

const Code* FindCommand(std::uint8_t code) {
    // A reply carries its request's code with the top bit set, so 0x83 is looked up as 0x03. 0xFF
    // is looked up as it stands, since masking would turn it into 0x7F.
    return Find(kCommandCodeList, code == 0xFF ? code : static_cast<std::uint8_t>(code & 0x7F));
}

std::optional<Mode> ModeNeeded(Command command) {
    const tables::CommandRule* rule = tables::FindRule(static_cast<std::uint8_t>(command));
    // No rule and a rule without modes both mean that no particular mode is needed.
    if (rule == nullptr || rule->modes == 0) return std::nullopt;
    // Where several modes take the command, the first in table order is the answer.
    for (const tables::CodeRow& m : tables::ModeCodeList)
        if (rule->TakenIn(m.code)) return static_cast<Mode>(m.code);
    return std::nullopt;
}

namespace {

constexpr auto kSelectable = [] {
    // The array's size must be a constant, so the inner lambda counts the selectable modes first
    // and the outer one then fills exactly that many places.
    std::array<Mode,
               [] {
                   std::size_t n = 0;
                   for (const tables::CodeRow& m : tables::ModeCodeList) n += tables::IsSelectable(m.code) ? 1 : 0;
                   return n;
               }()>
        out{};
    std::size_t i = 0;
    for (const tables::CodeRow& m : tables::ModeCodeList)
        if (tables::IsSelectable(m.code)) out[i++] = static_cast<Mode>(m.code);
    return out;
}();

constexpr auto kDriveRanges = [] {
    std::array<DriveRange, tables::DriveRanges.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const tables::DriveRange& r = tables::DriveRanges[i];
        out[i] = {static_cast<ControlMethod>(r.method), r.min, r.max, r.rawUnit, r.shownUnit, r.scale, r.decimals};
    }
    return out;
}();

}  // namespace

std::span<const Mode> SelectableModes() { return kSelectable; }

bool IsSelectable(Mode mode) { return tables::IsSelectable(static_cast<std::uint8_t>(mode)); }

const DriveRange* FindDriveRange(ControlMethod method) {
    for (const DriveRange& r : kDriveRanges)
        if (r.method == method) return &r;
    return nullptr;
}

ParameterList ConfigParameters() { return kConfig; }
ParameterList ControlParameters() { return kControl; }

const Parameter* FindParameter(ParameterList list, std::uint8_t index) {
    for (const Parameter& p : list)
        if (p.index == index) return &p;
    return nullptr;
}

// For indices known to be in the table; one without a row has no parameter to refer to. Use
// FindParameter where the index comes from outside.
const Parameter& ParameterOf(ConfigParameterIndex index) {
    return *FindParameter(kConfig, static_cast<std::uint8_t>(index));
}

const Parameter& ParameterOf(ControlParameterIndex index) {
    return *FindParameter(kControl, static_cast<std::uint8_t>(index));
}

const Parameter* FindParameter(ParameterList list, std::string_view nameOrIndex) {
    for (const Parameter& p : list)
        if (EqualsNoCase(p.name, nameOrIndex)) return &p;
    // Names come first, and only then is the text read as a number: "16", "+16" and "0x10" all
    // give index 16. The range check comes before the cast, or 256 would wrap to index 0.
    if (const auto n = ParseInteger(nameOrIndex); n && *n >= 0 && *n <= 0xFF)
        return FindParameter(list, static_cast<std::uint8_t>(*n));
    return nullptr;
}

std::int64_t ValueOf(const Parameter& parameter, const QFMT_PARA_CONFIG_PARAM& config) {
    return tables::FieldValue(&config, RowOf(tables::ConfigParameters, parameter));
}

std::int64_t ValueOf(const Parameter& parameter, const QFMT_PARA_CONTROL_PARAM& control) {
    return tables::FieldValue(&control, RowOf(tables::ControlParameters, parameter));
}

std::optional<Quantity> InUnits(const Parameter& parameter, std::int64_t raw, const Scale& scale) {
    // The library's converters get 32 bits; milliseconds and bits per second are not scaled and go
    // straight from the raw value to double.
    const auto v = static_cast<std::int32_t>(raw);
    const std::string_view unit = parameter.shownUnit;
    switch (parameter.unit) {
    case Unit::Hertz: return Quantity{mq::DataConverter::ToFrequencyKHz(v), unit};
    case Unit::TenthPercent: return Quantity{mq::DataConverter::ToDutyPercent(v), unit};
    case Unit::FixedGain: return Quantity{mq::DataConverter::ToFixedGain(v), unit};
    case Unit::Milliseconds:
    case Unit::BitsPerSecond: return Quantity{static_cast<double>(raw), unit};
    case Unit::TemperatureReading: return Quantity{mq::DataConverter::ToTemperatureDegC(v), unit};
    case Unit::CurrentReading: return Quantity{mq::DataConverter::ToCurrentAmpere(v), unit};
    // Counts become an angle only through the pulses per revolution in the scale; a speed needs
    // the interval in milliseconds too.
    case Unit::Count: return Quantity{mq::DataConverter::ToAbsoluteDegree(scale.pulsesPerRevolution, v), unit};
    case Unit::CountPerPeriod:
        return Quantity{mq::DataConverter::ToRelativeRPM(scale.pulsesPerRevolution, scale.intervalMs, v), unit};
    // Plain numbers and codes have no converted form, so the caller shows them raw.
    case Unit::Number:
    case Unit::Code: break;
    }
    return std::nullopt;
}

// Takes an optional sign, then decimal or 0x digits, and refuses blanks, trailing characters and
// anything outside 64 signed bits. "-0x10" gives -16.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // More than two characters are required, so a bare "0x" stays decimal, stops at the x and is
    // refused below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Digits only from here: from_chars of an unsigned number takes no sign.
    std::uint64_t magnitude = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    constexpr std::uint64_t kMostPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative) {
        if (magnitude > kMostPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // The negative side reaches one further: "-9223372036854775808" has the magnitude 2^63, which
    // is allowed here but does not fit a positive int64. It is therefore returned as INT64_MIN
    // instead of being negated.
    if (magnitude > kMostPositive + 1) return std::nullopt;
    return magnitude == kMostPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

}  // namespace modelq
