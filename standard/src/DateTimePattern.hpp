// Expansion of date-time patterns over a time stamp shown in local time.
// Internal to the library.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::Libraries::Standard::detail {

// The calendar and clock fields of a time stamp in one time zone.
struct CivilTime {
    std::int64_t year;
    int month;      // 1..12
    int day;        // 1..31
    int dayOfWeek;  // 0 = Sunday
    int hour;       // 0..23
    int minute;
    int second;
    std::int32_t ticks;          // 100 ns units within the second, 0..9999999
    std::int32_t offsetSeconds;  // east of UTC
};

// A time stamp as whole seconds since the epoch (rounded down) and the
// 100 ns units past them. Works over the clock's whole range: the earliest
// stamps have no whole second before them in the clock's own unit.
struct SplitTime {
    std::int64_t seconds;
    std::int32_t ticks;
};
SplitTime Split(std::chrono::system_clock::time_point tp);

// The fields of a time stamp in the local time zone (utc false) or in UTC.
// Where the platform cannot tell the zone offset, UTC is used.
CivilTime ToCivil(SplitTime t, bool utc);

// The local time zone's offset from UTC at time t, in seconds east; 0 where
// the platform cannot tell.
std::int32_t LocalOffsetSeconds(std::int64_t t);

// A parsed pattern. An empty pattern and the one-letter standard names stand
// for whole patterns; every other text is read in the custom notation.
class DateTimePattern {
public:
    explicit DateTimePattern(const std::string& format);

    // Appends the expansion for tp to out.
    void Expand(std::chrono::system_clock::time_point tp, std::string& out) const;

    // True when every expansion holds a character that no "type"/"message"
    // replacement can remove, so a line made with it is never empty.
    bool NeverEmpty() const noexcept { return neverEmpty; }

private:
    enum class Kind : std::uint8_t {
        Literal,
        Day,
        DayName,
        Month,
        MonthName,
        Year,
        Hour12,
        Hour24,
        Minute,
        Second,
        Fraction,
        FractionTrimmed,
        AmPm,
        Offset,
        OffsetK,
        Era
    };
    struct Piece {
        Kind kind;
        int count;
        std::string text;
    };

    void Parse(const std::string& format);
    void AddLiteral(char c);
    void AddLiteral(const std::string& s);

    // The fields of the second last expanded: a log's lines mostly share
    // their seconds, and the zone lookup is the dearest part of a line.
    CivilTime Civil(std::chrono::system_clock::time_point tp) const;

    std::vector<Piece> pieces;
    bool utc = false;
    bool neverEmpty = false;
    mutable bool cached = false;
    mutable std::int64_t cachedSecond = 0;
    mutable CivilTime cachedCivil{};
};

// Replaces every non-overlapping occurrence of what, left to right, without
// searching the inserted text.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with);

}  // namespace Orvane::Libraries::Standard::detail
