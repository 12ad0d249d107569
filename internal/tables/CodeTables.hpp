// The board's code tables as constexpr arrays: one std::array of CodeRow
// {code, name, ja, en} per code list of the object API, named after its list
// class (modelq::tables::CommandCodeList, ...), in table order. Built from
// tables/codes.def; header-only, needs nothing linked. Private to the build
// (object API and client library include it through the modelq_tables
// target), never installed.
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

}  // namespace modelq::tables
