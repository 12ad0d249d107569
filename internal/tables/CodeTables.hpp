// The board's code tables as constexpr arrays: one std::array of CodeRow
// {code, name, ja, en} per code list of the object API, named after its list
// class (modelq::tables::CommandCodeList, ...), in table order; and the
// rules that some lists carry: the modes that take each command and whether
// its reply echoes the index (CommandRules), the modes that can be chosen
// (SelectableModes), the drive range of each control method (DriveRanges).
// Built from tables/codes.def; header-only, needs nothing linked. Private to
// the build (object API and client library include it through the
// modelq_tables target), never installed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tables/codes.def"

namespace modelq::tables {

struct CodeRow {
    std::uint8_t code;
    std::string_view name;  // constant of the object API's list class
    std::string_view ja;    // display text of the list, UTF-8
    std::string_view en;    // English text
};

using CodeRows = std::span<const CodeRow>;

#define MODELQ_TABLES_CODE_ROW(code, name, ja, en, ...) CodeRow{code, #name, ja, en},
#define MODELQ_TABLES_CODE_LIST(List) inline constexpr std::array List{MODELQ_CODES_##List(MODELQ_TABLES_CODE_ROW)};
MODELQ_CODE_FAMILIES(MODELQ_TABLES_CODE_LIST)
#undef MODELQ_TABLES_CODE_LIST
#undef MODELQ_TABLES_CODE_ROW

// The code list of a parameter whose value is a plain number.
inline constexpr CodeRows NoCodeList{};

struct CodeList {
    std::string_view name;  // the object API's list class
    CodeRows rows;
};

// Every code list, in the order of the object API's header.
#define MODELQ_TABLES_CODE_LIST(List) CodeList{#List, List},
inline constexpr std::array AllCodeLists{MODELQ_CODE_FAMILIES(MODELQ_TABLES_CODE_LIST)};
#undef MODELQ_TABLES_CODE_LIST

// The row of `code`, or null. Codes are compared unchanged (a reply code is
// not a request code here).
constexpr const CodeRow* FindCode(CodeRows rows, std::uint8_t code) {
    for (const CodeRow& row : rows)
        if (row.code == code) return &row;
    return nullptr;
}

// The row whose constant is `name` (exact), or null.
constexpr const CodeRow* FindName(CodeRows rows, std::string_view name) {
    for (const CodeRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

// ------------------------------------------------------------ rules of codes

// The modes that take a command, as a mask (bit m for the mode with code m);
// 0: every mode. Named in the rows by the constant of ModeCodeList, or Any.
constexpr std::uint8_t ModeMask(std::string_view mode) {
    if (mode == "Any") return 0;
    // A loop rather than FindName: GCC's UBSan makes a pointer compared with
    // null no constant expression.
    for (const CodeRow& row : ModeCodeList)
        if (row.name == mode) return static_cast<std::uint8_t>(1u << row.code);
    return 0xFF;
}

// What the board's rules need of a command.
struct CommandRule {
    std::uint8_t code;
    std::string_view name;
    std::uint8_t modes;  // ModeMask: the modes that take it; 0 for any mode
    bool indexed;        // the payload carries an index, and the reply echoes it
    bool TakenIn(std::uint8_t mode) const { return modes == 0 || (mode < 8 && ((modes >> mode) & 1) != 0); }
};
#define MODELQ_TABLES_COMMAND_RULE(code, name, ja, en, modes, index) \
  CommandRule{code, #name, ModeMask(#modes), std::string_view(#index) == "Indexed"},
inline constexpr std::array CommandRules{MODELQ_CODES_CommandCodeList(MODELQ_TABLES_COMMAND_RULE)};
#undef MODELQ_TABLES_COMMAND_RULE

// The rule of a request code, or null.
constexpr const CommandRule* FindRule(std::uint8_t code) {
    for (const CommandRule& rule : CommandRules)
        if (rule.code == code) return &rule;
    return nullptr;
}

// The modes that ModeSet may choose.
#define MODELQ_TABLES_MODE_CHOICE(code, name, ja, en, choice) \
  static_cast<std::uint8_t>(std::string_view(#choice) == "Selectable" ? 1u << (code) : 0u) |
inline constexpr std::uint8_t SelectableModes = MODELQ_CODES_ModeCodeList(MODELQ_TABLES_MODE_CHOICE) 0;
#undef MODELQ_TABLES_MODE_CHOICE

constexpr bool IsSelectable(std::uint8_t mode) { return mode < 8 && ((SelectableModes >> mode) & 1) != 0; }

// The range of a MotorControl value in a control method, and how it reads.
struct DriveRange {
    std::uint8_t method;  // a code of ControlMethodCodeList
    std::string_view name;
    std::int32_t min;
    std::int32_t max;
    std::string_view rawUnit;    // what the value counts
    std::string_view shownUnit;  // what it is shown in
    double scale;                // shown units per raw step
    std::uint8_t decimals;       // digits shown after the point
};
#define MODELQ_TABLES_DRIVE_RANGE(code, name, ja, en, min, max, raw, shown, scale, decimals) \
  DriveRange{code, #name, min, max, raw, shown, scale, decimals},
inline constexpr std::array DriveRanges{MODELQ_CODES_ControlMethodCodeList(MODELQ_TABLES_DRIVE_RANGE)};
#undef MODELQ_TABLES_DRIVE_RANGE

// The range of a control method, or null for a code the list does not have.
constexpr const DriveRange* FindDriveRange(std::uint8_t method) {
    for (const DriveRange& range : DriveRanges)
        if (range.method == method) return &range;
    return nullptr;
}

namespace detail {

// Short plain English: printable ASCII, no blank at either end, no full stop,
// not starting in lower case.
constexpr bool IsPlainEnglish(std::string_view text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ' || text.back() == '.') return false;
    if (text.front() >= 'a' && text.front() <= 'z') return false;
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Codes strictly ascending; constants, Japanese and English texts unique.
constexpr bool IsWellFormed(CodeRows rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!IsPlainEnglish(rows[i].en) || rows[i].ja.empty()) return false;
        if (i > 0 && rows[i - 1].code >= rows[i].code) return false;
        for (std::size_t k = 0; k < i; ++k)
            if (rows[k].name == rows[i].name || rows[k].ja == rows[i].ja || rows[k].en == rows[i].en) return false;
    }
    return true;
}

}  // namespace detail

#define MODELQ_TABLES_CHECK(List) \
  static_assert(detail::IsWellFormed(List), #List ": codes ascending, names and texts unique, English plain");
MODELQ_CODE_FAMILIES(MODELQ_TABLES_CHECK)
#undef MODELQ_TABLES_CHECK

namespace detail {

constexpr bool RulesWellFormed() {
    for (const CommandRule& rule : CommandRules)
        if (rule.modes == 0xFF) return false;  // a mode that ModeCodeList does not name
    return true;
}

constexpr bool RangesWellFormed() {
    if (DriveRanges.size() != ControlMethodCodeList.size()) return false;
    for (const DriveRange& range : DriveRanges)
        if (range.min >= range.max || range.scale <= 0 || range.shownUnit.empty()) return false;
    return true;
}

}  // namespace detail

static_assert(detail::RulesWellFormed(),
              "CommandCodeList: each command is taken in Any mode or in a mode of ModeCodeList");
static_assert(SelectableModes != 0, "ModeCodeList: some modes can be chosen");
static_assert(detail::RangesWellFormed(), "ControlMethodCodeList: every method has a range, a unit and a scale");

}  // namespace modelq::tables
