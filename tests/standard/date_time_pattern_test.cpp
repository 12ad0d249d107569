#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace Orvane::Libraries::Standard;
using standard_test::SetTimeZone;
using standard_test::UtcTime;

namespace {

// Lines show local time: every test of this program runs in UTC, whatever the
// zone of the machine (CTest sets it as well).
class UtcEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SetTimeZone("UTC0"); }
};
[[maybe_unused]] ::testing::Environment* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

// Expands a pattern the way a logger line does, for a message of a visible
// type with an empty text.
class PatternTest : public ::testing::Test {
protected:
    void SetUp() override { log.Types()->Add("Info"); }

    std::string Expand(const std::string& format, std::chrono::system_clock::time_point when) const {
        auto m = std::make_shared<LogMessage>("Info", "");
        m->CreateDateTime(when);
        return log.GetLine(format, m);
    }

    Logger log;
};

// Local time equals UTC here.
const auto kMorning = UtcTime(2026, 1, 2, 9, 5, 3, 78000);         // Friday, 09:05:03.0078000
const auto kMidnight = UtcTime(2024, 2, 29, 0, 30, 0, 5000000);    // Thursday, 00:30:00.5
const auto kAfternoon = UtcTime(2025, 12, 31, 13, 7, 9, 1234567);  // Wednesday, 13:07:09.1234567
const auto kWholeSecond = UtcTime(2026, 1, 2, 9, 5, 3);            // no fraction
const auto kOldYear = UtcTime(1905, 6, 7, 8, 9, 10);
// The ends of the clock's range.
const auto kEarliest = std::chrono::system_clock::time_point::min();
const auto kLatest = std::chrono::system_clock::time_point::max();

TEST_F(PatternTest, CustomPatternPieces) {
    struct Case {
        const char* format;
        std::chrono::system_clock::time_point when;
        const char* out;
    };
    const Case cases[] = {
        {"HH:mm:ss.fff", kMorning, "09:05:03.007"},  // cut off, not rounded
        {"HH:mm:ss.fff", kAfternoon, "13:07:09.123"},
        // Day, month and year.
        {"%d|dd|ddd|dddd|ddddd", kMorning, "2|02|Fri|Friday|Friday"},
        {"d/M/yy", kAfternoon, "31/12/25"},
        {"%M|MM|MMM|MMMM|MMMMM", kMidnight, "2|02|Feb|February|February"},
        {"%y|yy|yyy|yyyy|yyyyy", kMorning, "26|26|2026|2026|02026"},
        {"%y|yy|yyy", kOldYear, "5|05|1905"},
        {"dddd MMMM", kOldYear, "Wednesday June"},
        // Clock.
        {"%h|hh|%H|HH", kMorning, "9|09|9|09"},
        {"%h|hh|%H|HH|%t|tt", kMidnight, "12|12|0|00|A|AM"},
        {"%h|hh|%H|HH|%t|tt|ttt", kAfternoon, "1|01|13|13|P|PM|PM"},
        {"%m|mm|mmm|%s|ss|sss", kMorning, "5|05|05|3|03|03"},
        // Fractions: f always puts out its digits, F drops trailing zeros.
        {"%f|ff|fff|ffff|fffff|ffffff|fffffff", kAfternoon, "1|12|123|1234|12345|123456|1234567"},
        {"%f|ff|fff|ffff|fffffff", kMorning, "0|00|007|0078|0078000"},
        {"ffffffff", kAfternoon, "1234567"},  // more than seven: seven digits
        {"%F|FF|FFF|FFFF|FFFFFFF", kMorning, "||007|0078|0078"},
        {"FFFFFFF", kAfternoon, "1234567"},
        {"ss.FFF", kWholeSecond, "03"},  // nothing to show: the point goes too
        {"ss.FFF", kMidnight, "00.5"},
        {"ss.fff", kWholeSecond, "03.000"},
        // Zone (UTC here), era, separators.
        {"%z|zz|zzz|zzzz|%K", kMorning, "+0|+00|+00:00|+00:00|+00:00"},
        {"%g|gg", kMorning, "A.D.|A.D."},
        {"yyyy/MM/dd HH:mm", kMorning, "2026/01/02 09:05"},
        // Literals.
        {"'HH:mm' HH", kMorning, "HH:mm 09"},
        {"\"dd\" dd", kMorning, "dd 02"},
        {"'it''s' 'a\\'b'", kMorning, "its a'b"},
        {"\\H\\H HH \\", kMorning, "HH 09 \\"},
        {"'unclosed HH", kMorning, "unclosed HH"},
        {"HH時mm分ss秒", kMorning, "09時05分03秒"},
        {"[#<>-, ]", kMorning, "[#<>-, ]"},
        // '%' reads the next character as a one-character pattern.
        {"HH%:mm%/dd", kMorning, "09:05/02"},
        {"%x%%%'%\\", kMorning, "x%'\\"},
        {"%", kMorning, "%"},
        {"%H%m", kMorning, "95"},
        {"%dd", kMorning, "22"},  // %d, then a second d on its own
        {"KK", kMorning, "+00:00+00:00"},
        // The first and last time stamps the clock can hold.
        {"ddd yyyy-MM-dd HH:mm:ss.fffffff K", kEarliest, "Tue 1677-09-21 00:12:43.1452241 +00:00"},
        {"ddd yyyy-MM-dd HH:mm:ss.fffffff K", kLatest, "Fri 2262-04-11 23:47:16.8547758 +00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Expand(c.format, c.when), c.out);
    }
    // A long run of y pads the year to as many digits.
    EXPECT_EQ(Expand(std::string(64, 'y'), kMorning), std::string(60, '0') + "2026");
}

// An empty pattern and the one-letter standard names stand for whole patterns;
// any other single character is read as a custom pattern.
TEST_F(PatternTest, EmptyAndOneLetterPatterns) {
    struct Case {
        const char* format;
        const char* out;
    };
    const Case cases[] = {
        {"", "01/02/2026 09:05:03"},
        {"G", "01/02/2026 09:05:03"},
        {"g", "01/02/2026 09:05"},
        {"d", "01/02/2026"},
        {"D", "Friday, 02 January 2026"},
        {"f", "Friday, 02 January 2026 09:05"},
        {"F", "Friday, 02 January 2026 09:05:03"},
        {"m", "January 02"},
        {"M", "January 02"},
        {"y", "2026 January"},
        {"Y", "2026 January"},
        {"t", "09:05"},
        {"T", "09:05:03"},
        {"s", "2026-01-02T09:05:03"},
        {"o", "2026-01-02T09:05:03.0078000+00:00"},
        {"O", "2026-01-02T09:05:03.0078000+00:00"},
        {"u", "2026-01-02 09:05:03Z"},
        {"U", "Friday, 02 January 2026 09:05:03"},
        {"r", "Fri, 02 Jan 2026 09:05:03 GMT"},
        {"R", "Fri, 02 Jan 2026 09:05:03 GMT"},
        {"H", "9"},
        {"h", "9"},
        {"z", "+0"},
        {"K", "+00:00"},
        {"x", "x"},
        {":", ":"},
        {"%d", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Expand(c.format, kMorning), c.out);
    }
}

// Other zones: the offset pieces and the shown clock follow the zone rule.
// The universal names show UTC whatever the zone.
class ZonePatternTest : public PatternTest {
protected:
    void TearDown() override { SetTimeZone("UTC0"); }
};

TEST_F(ZonePatternTest, OffsetsOfKnownZones) {
    struct Case {
        const char* rule;
        const char* out;
    };
    const Case cases[] = {
        {"JST-9", "18:05 +9|+09|+09:00|+09:00 2026-01-02 09:05:03Z"},
        {"EST5", "04:05 -5|-05|-05:00|-05:00 2026-01-02 09:05:03Z"},
        {"IST-5:30", "14:35 +5|+05|+05:30|+05:30 2026-01-02 09:05:03Z"},
        {"NST3:30", "05:35 -3|-03|-03:30|-03:30 2026-01-02 09:05:03Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        SetTimeZone(c.rule);
        EXPECT_EQ(Expand("HH:mm %z|zz|zzz|K", kMorning) + " " + Expand("u", kMorning), c.out);
    }
    // Summer time moves the offset with the date.
    SetTimeZone("EST5EDT");
    EXPECT_EQ(Expand("MM-dd HH:mm zzz", UtcTime(2026, 7, 1, 15, 0, 0)), "07-01 11:00 -04:00");
    EXPECT_EQ(Expand("MM-dd HH:mm zzz", UtcTime(2026, 1, 1, 15, 0, 0)), "01-01 10:00 -05:00");

    SetTimeZone("JST-9");
    // The local date moves with the zone: 20:00 UTC on the 2nd is the 3rd in Tokyo.
    EXPECT_EQ(Expand("yyyy-MM-dd ddd HH", UtcTime(2026, 1, 2, 20, 0, 0)), "2026-01-03 Sat 05");
}

}  // namespace
