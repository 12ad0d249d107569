/*
 * Turns a date-time format string into a list of pieces once, then writes any number of time
 * points through that list. The constructor picks the pattern and Parse splits it; Expand walks
 * the pieces and asks Civil for the calendar fields. Civil goes through Split and ToCivil and
 * remembers the last second it converted. It updates that memory from a const method, so threads
 * sharing one object need a lock around Expand.
 */
#include "DateTimePattern.hpp"

#include <ctime>
#include <cstring>

namespace Orvane::Libraries::Standard::detail {

namespace {

const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// A tick is 100 nanoseconds, so a fraction of a second is 0 to 9999999 ticks, which takes at most
// seven digits.
constexpr std::int32_t kTicksPerSecond = 10000000;
constexpr int kMaxFractionDigits = 7;

// strchr also finds the terminating null, so a null character in the format has to be ruled out
// first.
bool IsPatternLetter(char c) { return c != '\0' && std::strchr("dfFghHKmMstyz", c) != nullptr; }

// Characters that can stand inside "type" or "message" (or be a point that
// an empty trimmed fraction takes away); any other character in an
// expansion survives the replacements.
bool MayVanish(char c) { return std::strchr("typemsag.", c) != nullptr; }

void AppendNumber(std::string& out, std::int64_t value, int minDigits) {
    // Digits are collected last one first and copied out in reverse. A 64-bit magnitude has at
    // most 20 of them.
    char buf[24];
    int n = 0;
    bool negative = value < 0;
    // Negating in unsigned arithmetic gives the right magnitude even for the least 64-bit value.
    std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    // The sign does not count towards minDigits: -5 with minDigits 2 becomes "-05".
    if (negative) out.push_back('-');
    if (minDigits > n) out.append(static_cast<std::size_t>(minDigits - n), '0');
    while (n > 0) out.push_back(buf[--n]);
}

// Writes the sign first and then works on the magnitude, so the divisions never see a negative
// number. -12600 seconds gives "-03:30" for count 3, "-03" for count 2 and "-3" for count 1.
void AppendOffset(std::string& out, std::int32_t offsetSeconds, int count) {
    out.push_back(offsetSeconds < 0 ? '-' : '+');
    std::int32_t total = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::int32_t hours = total / 3600;
    std::int32_t minutes = total % 3600 / 60;
    AppendNumber(out, hours, count >= 2 ? 2 : 1);
    if (count >= 3) {
        out.push_back(':');
        AppendNumber(out, minutes, 2);
    }
}

// Whole patterns behind the one-letter standard names; names marked with a
// leading '!' show the time in UTC.
const char* StandardPattern(char c) {
    // A letter without a standard pattern gives null, and the constructor then parses it as an
    // ordinary one-character format.
    switch (c) {
    case 'd': return "MM/dd/yyyy";
    case 'D': return "dddd, dd MMMM yyyy";
    case 'f': return "dddd, dd MMMM yyyy HH:mm";
    case 'F': return "dddd, dd MMMM yyyy HH:mm:ss";
    case 'g': return "MM/dd/yyyy HH:mm";
    case 'G': return "MM/dd/yyyy HH:mm:ss";
    case 'm':
    case 'M': return "MMMM dd";
    case 'o':
    case 'O': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK";
    case 'r':
    // Without the quotes the M of GMT would be read as a month number.
    case 'R': return "!ddd, dd MMM yyyy HH':'mm':'ss 'GMT'";
    case 's': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss";
    case 't': return "HH:mm";
    case 'T': return "HH:mm:ss";
    case 'u': return "!yyyy'-'MM'-'dd HH':'mm':'ss'Z'";
    case 'U': return "!dddd, dd MMMM yyyy HH:mm:ss";
    case 'y':
    case 'Y': return "yyyy MMMM";
    default: return nullptr;
    }
}

}  // namespace

// Offset of local time from UTC at the moment t, positive east of Greenwich. On failure it is 0,
// so the time is then shown as UTC.
std::int32_t LocalOffsetSeconds(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    // Where time_t is narrower than 64 bits, a moment that does not fit is caught here instead of
    // being converted as a different one.
    if (static_cast<std::int64_t>(tt) != t) return 0;
    std::tm tm{};
#if defined(_WIN32)
    if (localtime_s(&tm, &tt) != 0) return 0;
    // Reads the local calendar fields as if they were UTC; the distance from the real time is then
    // the offset, daylight saving included.
    std::time_t asUtc = _mkgmtime(&tm);
    if (asUtc == static_cast<std::time_t>(-1)) return 0;
    return static_cast<std::int32_t>(asUtc - tt);
#else
    if (localtime_r(&tt, &tm) == nullptr) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
#endif
}

SplitTime Split(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    const auto d = tp.time_since_epoch();
    auto whole = duration_cast<seconds>(d);  // toward zero: always representable in the clock's unit
    auto rest = d - duration_cast<system_clock::duration>(whole);
    // Before 1970 the remainder is negative, so one second is borrowed to keep the fraction
    // positive. A time of -0.25 s becomes second -1 with 7500000 ticks.
    if (rest < rest.zero()) {
        rest += seconds{1};
        whole -= seconds{1};
    }
    return SplitTime{
        whole.count(),
        static_cast<std::int32_t>(duration_cast<duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(rest).count())};
}

CivilTime ToCivil(SplitTime split, bool utc) {
    using namespace std::chrono;
    const std::int64_t t = split.seconds;
    const std::int32_t offset = utc ? 0 : LocalOffsetSeconds(t);
    // Adding the offset up front lets plain UTC calendar arithmetic produce the local fields.
    const sys_seconds local{seconds{t + offset}};
    // Rounding down rather than toward zero keeps the time of day non-negative for moments before
    // 1970.
    const auto dayPoint = floor<days>(local);
    const year_month_day ymd{dayPoint};
    const hh_mm_ss<seconds> hms{local - dayPoint};

    CivilTime c{};
    c.year = static_cast<int>(ymd.year());
    c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    // c_encoding counts from Sunday as 0, the order of kDayNames.
    c.dayOfWeek = static_cast<int>(weekday{dayPoint}.c_encoding());
    c.hour = static_cast<int>(hms.hours().count());
    c.minute = static_cast<int>(hms.minutes().count());
    c.second = static_cast<int>(hms.seconds().count());
    c.ticks = split.ticks;
    c.offsetSeconds = offset;
    return c;
}

DateTimePattern::DateTimePattern(const std::string& format) {
    if (format.empty()) {
        Parse("MM/dd/yyyy HH:mm:ss");
    } else if (const char* standard = format.size() == 1 ? StandardPattern(format[0]) : nullptr) {
        // The mark is stepped over before parsing, or it would be copied into the output.
        if (*standard == '!') {
            utc = true;
            ++standard;
        }
        Parse(standard);
    } else {
        Parse(format);
    }
    // Looks for one piece sure to leave a character behind once the type and message names are
    // replaced. Literal text "type" alone leaves neverEmpty unset, while "type:" sets it because
    // of the colon.
    for (const Piece& p : pieces) {
        // A trimmed fraction may expand to nothing, so it proves nothing here.
        if (p.kind == Kind::FractionTrimmed) continue;
        if (p.kind != Kind::Literal) {
            neverEmpty = true;  // digits or capitals
            break;
        }
        for (char c : p.text)
            if (!MayVanish(c)) neverEmpty = true;
    }
}

// Extends the last piece when that is already literal, so neighbouring copied characters, quoted
// or not, share one piece.
void DateTimePattern::AddLiteral(char c) {
    if (pieces.empty() || pieces.back().kind != Kind::Literal) pieces.push_back(Piece{Kind::Literal, 0, std::string()});
    pieces.back().text.push_back(c);
}

void DateTimePattern::AddLiteral(const std::string& s) {
    for (char c : s) AddLiteral(c);
}

// Each turn of the loop either copies literal text and continues, or leaves a pattern letter in c
// and its repeat count in run for the switch below. "HH:mm" gives Hour24 with count 2, the literal
// ":" and Minute with count 2.
void DateTimePattern::Parse(const std::string& f) {
    const std::size_t n = f.size();
    std::size_t i = 0;
    while (i < n) {
        char c = f[i];
        int run = 1;
        // A '%' at the very end has nothing to apply to and falls through to be copied as a
        // literal.
        if (c == '%' && i + 1 < n) {
            // "%x": the character x read as a one-character pattern: a pattern
            // letter alone as a piece of its own, any other character copied.
            c = f[i + 1];
            // run stays 1, so "%dd" makes two separate day pieces instead of one two-digit day.
            i += 2;
            if (!IsPatternLetter(c)) {
                AddLiteral(c);
                continue;
            }
        } else if (IsPatternLetter(c)) {
            // Each K stands alone: "KK" writes the offset twice.
            if (c != 'K')
                while (i + run < n && f[i + run] == c) ++run;
            i += static_cast<std::size_t>(run);
        } else if (c == '\'' || c == '"') {
            // Quoted text, copied without the quotes; '\' escapes inside it.
            // An unclosed quote runs to the end of the pattern.
            const char quote = c;
            ++i;
            while (i < n && f[i] != quote) {
                if (f[i] == '\\' && i + 1 < n) ++i;
                AddLiteral(f[i]);
                ++i;
            }
            // Steps over the closing quote, if there is one.
            if (i < n) ++i;
            continue;
        } else if (c == '\\') {
            // The next character as it is; a trailing '\' is copied.
            AddLiteral(i + 1 < n ? f[i + 1] : '\\');
            // After a trailing '\' this goes one past the end, which the loop condition i < n
            // tolerates.
            i += 2;
            continue;
        } else {
            AddLiteral(c);
            ++i;
            continue;
        }

        switch (c) {
        // One or two letters ask for the number, three or more for the name.
        case 'd': pieces.push_back(Piece{run <= 2 ? Kind::Day : Kind::DayName, run, {}}); break;
        case 'M': pieces.push_back(Piece{run <= 2 ? Kind::Month : Kind::MonthName, run, {}}); break;
        case 'y': pieces.push_back(Piece{Kind::Year, run, {}}); break;
        case 'h': pieces.push_back(Piece{Kind::Hour12, run, {}}); break;
        case 'H': pieces.push_back(Piece{Kind::Hour24, run, {}}); break;
        case 'm': pieces.push_back(Piece{Kind::Minute, run, {}}); break;
        case 's': pieces.push_back(Piece{Kind::Second, run, {}}); break;
        case 'f':
        case 'F':
            // Longer runs are cut to seven digits, the finest a tick count can show.
            pieces.push_back(Piece{c == 'f' ? Kind::Fraction : Kind::FractionTrimmed,
                                   run > kMaxFractionDigits ? kMaxFractionDigits : run,
                                   {}});
            break;
        case 't': pieces.push_back(Piece{Kind::AmPm, run, {}}); break;
        case 'z': pieces.push_back(Piece{Kind::Offset, run, {}}); break;
        case 'K': pieces.push_back(Piece{Kind::OffsetK, 1, {}}); break;
        case 'g': pieces.push_back(Piece{Kind::Era, run, {}}); break;
        default: break;
        }
    }
}

CivilTime DateTimePattern::Civil(std::chrono::system_clock::time_point tp) const {
    const SplitTime split = Split(tp);
    // Times within one second differ only in their ticks, so a burst of messages needs a single
    // time zone lookup. The ticks are filled in afresh below.
    if (!cached || split.seconds != cachedSecond) {
        cachedCivil = ToCivil(split, utc);
        cachedSecond = split.seconds;
        cached = true;
    }
    CivilTime c = cachedCivil;
    c.ticks = split.ticks;
    return c;
}

void DateTimePattern::Expand(std::chrono::system_clock::time_point tp, std::string& out) const {
    // Marks where this call's output begins, so an empty trimmed fraction cannot remove a point
    // from text that was already in out.
    const std::size_t start = out.size();
    bool haveTime = false;
    CivilTime t{};
    for (const Piece& p : pieces) {
        if (p.kind == Kind::Literal) {
            out += p.text;
            continue;
        }
        // The conversion waits for the first piece that needs it; a purely literal pattern does
        // none.
        if (!haveTime) {
            t = Civil(tp);
            haveTime = true;
        }
        const int two = p.count >= 2 ? 2 : 1;
        switch (p.kind) {
        case Kind::Day: AppendNumber(out, t.day, two); break;
        case Kind::DayName:
            // Exactly three letters give the short form, such as "Mon"; longer runs give the full
            // name.
            out += p.count == 3 ? std::string(kDayNames[t.dayOfWeek], 3) : std::string(kDayNames[t.dayOfWeek]);
            break;
        case Kind::Month: AppendNumber(out, t.month, two); break;
        case Kind::MonthName:
            out += p.count == 3 ? std::string(kMonthNames[t.month - 1], 3) : std::string(kMonthNames[t.month - 1]);
            break;
        case Kind::Year:
            // Year 2005 gives "5" for y, "05" for yy and "2005" for yyyy.
            if (p.count <= 2)
                AppendNumber(out, (t.year < 0 ? -t.year : t.year) % 100, p.count);
            else
                AppendNumber(out, t.year, p.count);
            break;
        // Hours 0 and 12 both show as 12, and hour 13 shows as 1.
        case Kind::Hour12: AppendNumber(out, t.hour % 12 == 0 ? 12 : t.hour % 12, two); break;
        case Kind::Hour24: AppendNumber(out, t.hour, two); break;
        case Kind::Minute: AppendNumber(out, t.minute, two); break;
        case Kind::Second: AppendNumber(out, t.second, two); break;
        case Kind::Fraction:
        case Kind::FractionTrimmed: {
            // With 1230000 ticks and count 3, four divisions by ten leave 123.
            std::int32_t value = t.ticks;
            for (int k = p.count; k < kMaxFractionDigits; ++k) value /= 10;  // cut off, never rounded
            int digits = p.count;
            if (p.kind == Kind::FractionTrimmed) {
                // Drops trailing zeros together with their places: 120 in three digits becomes 12
                // in two. A value of 0 runs down to no digits at all.
                while (digits > 0 && value % 10 == 0) {
                    value /= 10;
                    --digits;
                }
                if (digits == 0) {
                    // Nothing to show: the point before the fraction goes too.
                    if (out.size() > start && out.back() == '.') out.pop_back();
                    break;
                }
            }
            // Padding to digits restores leading zeros: 50000 ticks with count 3 leave 5, written
            // as "005".
            AppendNumber(out, value, digits);
            break;
        }
        case Kind::AmPm: out += t.hour < 12 ? (p.count >= 2 ? "AM" : "A") : (p.count >= 2 ? "PM" : "P"); break;
        case Kind::Offset: AppendOffset(out, t.offsetSeconds, p.count); break;
        case Kind::OffsetK:
            if (utc)
                out.push_back('Z');
            else
                AppendOffset(out, t.offsetSeconds, 3);
            break;
        case Kind::Era: out += "A.D."; break;
        case Kind::Literal: break;
        }
    }
}

// Searches only the original text, so inserted text is never replaced again: "a" to "aa" turns
// "aba" into "aabaa". what must not be empty, as an empty string would match at the same place
// forever.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with) {
    std::string::size_type pos = text.find(what);
    if (pos == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + with.size());
    std::string::size_type from = 0;
    while (pos != std::string::npos) {
        out.append(text, from, pos - from);
        out += with;
        from = pos + what.size();
        pos = text.find(what, from);
    }
    // Copies what follows the last match.
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace Orvane::Libraries::Standard::detail
