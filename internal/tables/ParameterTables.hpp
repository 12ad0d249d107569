// The parameters of the configuration and control records as constexpr rows:
// modelq::tables::ConfigParameters (21, QFMT_PARA_CONFIG_PARAM) and
// ControlParameters (6, QFMT_PARA_CONTROL_PARAM), in index order, with the
// unit of each value and what a raw 0 means. Built from tables/parameters.def;
// width, signedness and offset come from the record's field. Header-only,
// needs qfmt.h but nothing linked. Private to the build (object API and
// client library, through the modelq_tables target), never installed.
#pragma once

#include <qfmt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "tables/CodeTables.hpp"

namespace modelq::tables {

struct ParameterRow {
    std::uint8_t index;
    std::string_view name;  // record field, object API property and index constant
    std::string_view ja;    // display text of the index list, UTF-8
    std::string_view en;    // English text
    CodeRows codes;         // the codes the value takes; empty for a plain number
    std::uint8_t width;     // bytes of the field and of the value on the wire: 1, 2 or 4
    bool isSigned;
    std::uint16_t offset;        // of the field in its record
    std::string_view unit;       // how the raw value reads: a constant of modelq::Unit
    std::string_view rawUnit;    // what the raw value counts ("Hz"); "" for a code or a plain number
    std::string_view shownUnit;  // what it is shown in ("kHz")
    double scale;                // shown units per raw step; 0: no plain factor
    std::uint8_t decimals;       // digits shown after the point
    bool zeroIsNoLimit;          // a raw 0 means "no limit"
};

using ParameterRows = std::span<const ParameterRow>;

// clang-format off
#define MODELQ_TABLES_PARAMETER_ROW(Record, index, name, ja, en, list, unit, raw, shown, scale, decimals, zero) \
    ParameterRow{index, #name, ja, en, list, sizeof(Record::name), std::is_signed_v<decltype(Record::name)>,     \
                 offsetof(Record, name), #unit, raw, shown, scale, decimals, std::string_view(#zero) == "NoLimit"},
#define MODELQ_TABLES_CONFIG_ROW(...) MODELQ_TABLES_PARAMETER_ROW(QFMT_PARA_CONFIG_PARAM, __VA_ARGS__)
#define MODELQ_TABLES_CONTROL_ROW(...) MODELQ_TABLES_PARAMETER_ROW(QFMT_PARA_CONTROL_PARAM, __VA_ARGS__)
// clang-format on
inline constexpr std::array ConfigParameters{MODELQ_CONFIG_PARAMETERS(MODELQ_TABLES_CONFIG_ROW)};
inline constexpr std::array ControlParameters{MODELQ_CONTROL_PARAMETERS(MODELQ_TABLES_CONTROL_ROW)};
#undef MODELQ_TABLES_CONFIG_ROW
#undef MODELQ_TABLES_CONTROL_ROW
#undef MODELQ_TABLES_PARAMETER_ROW

// The row of `index`, or null.
constexpr const ParameterRow* FindParameter(ParameterRows rows, std::uint8_t index) {
    for (const ParameterRow& row : rows)
        if (row.index == index) return &row;
    return nullptr;
}

// Smallest and greatest value of the field.
constexpr std::int64_t MinValue(const ParameterRow& row) {
    return row.isSigned ? -(std::int64_t{1} << (8 * row.width - 1)) : 0;
}
constexpr std::int64_t MaxValue(const ParameterRow& row) {
    return row.isSigned ? (std::int64_t{1} << (8 * row.width - 1)) - 1 : (std::int64_t{1} << (8 * row.width)) - 1;
}

// The field of `row` in `record` (a QFMT_PARA_CONFIG_PARAM for ConfigParameters,
// a QFMT_PARA_CONTROL_PARAM for ControlParameters), sign-extended where signed.
inline std::int64_t FieldValue(const void* record, const ParameterRow& row) {
    const auto* p = static_cast<const unsigned char*>(record) + row.offset;
    switch (row.width) {
    case 1: {
        std::uint8_t v;
        std::memcpy(&v, p, 1);
        return row.isSigned ? std::int64_t{static_cast<std::int8_t>(v)} : std::int64_t{v};
    }
    case 2: {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return row.isSigned ? std::int64_t{static_cast<std::int16_t>(v)} : std::int64_t{v};
    }
    default: {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return row.isSigned ? std::int64_t{static_cast<std::int32_t>(v)} : std::int64_t{v};
    }
    }
}

// Stores the low `width` bytes of `value` in the field; the caller checks the
// range (MinValue, MaxValue).
inline void SetFieldValue(void* record, const ParameterRow& row, std::int64_t value) {
    auto* p = static_cast<unsigned char*>(record) + row.offset;
    const auto bits = static_cast<std::uint64_t>(value);
    switch (row.width) {
    case 1: {
        const auto v = static_cast<std::uint8_t>(bits);
        std::memcpy(p, &v, 1);
        break;
    }
    case 2: {
        const auto v = static_cast<std::uint16_t>(bits);
        std::memcpy(p, &v, 2);
        break;
    }
    default: {
        const auto v = static_cast<std::uint32_t>(bits);
        std::memcpy(p, &v, 4);
        break;
    }
    }
}

namespace detail {

// A code reads as a code and has no unit; a plain factor has a shown unit or
// none (a gain); a number with no plain factor is shown in a unit.
constexpr bool UnitWellFormed(const ParameterRow& row) {
    if (row.codes.empty() == (row.unit == "Code")) return false;
    if (!row.codes.empty()) return row.rawUnit.empty() && row.shownUnit.empty() && row.scale == 0;
    if (row.scale < 0 || (row.scale == 0 && row.shownUnit.empty())) return false;
    return row.decimals <= 6;
}

constexpr bool IsWellFormed(ParameterRows rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].width != 1 && rows[i].width != 2 && rows[i].width != 4) return false;
        if (i > 0 && rows[i - 1].index >= rows[i].index) return false;
        if (!UnitWellFormed(rows[i])) return false;
    }
    return true;
}

}  // namespace detail

static_assert(detail::IsWellFormed(ConfigParameters),
              "configuration rows: widths 1, 2 or 4, indexes ascending, units that fit the value");
static_assert(detail::IsWellFormed(ControlParameters),
              "control rows: widths 1, 2 or 4, indexes ascending, units that fit the value");

// The control values: their number, and the mask of all of them (bit i for index i).
inline constexpr std::size_t ControlValueCount = ControlParameters.size();
inline constexpr std::uint8_t AllControlValues = static_cast<std::uint8_t>((1u << ControlValueCount) - 1);
static_assert(ControlValueCount <= 8 && ControlParameters.back().index == ControlValueCount - 1,
              "control values: indexes 0 to n - 1, at most 8, so that a byte masks them");

}  // namespace modelq::tables
