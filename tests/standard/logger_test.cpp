/*
 * Checks how the logger stores messages and turns them into lines. Logging appends to a message
 * list up to a limit of capacity times the number of registered types; once that is reached, it
 * either drops the oldest message or refuses the new one. Visibility, capacity and format are
 * applied at reading time, so the same store can give other lines after a setting changes.
 * GetLines and GetText work on a window over the shown lines, while GetLine with an index
 * addresses a position in the store.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

using namespace Orvane::Libraries::Standard;
using standard_test::UtcTime;

namespace {

using Lines = std::vector<std::string>;
// Says that not a single log type is registered; Logging throws it before anything is stored.
const char* const kNoTypes = "ログの種類が一つも登録されていません。";
// Says that the given argument is negative and therefore not valid; which argument it was comes
// separately, through ParamName.
const char* const kNegative = "指定した引数は、負の値で有効ではありません。";
// The part outside quotes is a time pattern. The quoted words are copied first and then replaced
// by the message's type name and text.
const char* const kDefaultFormat = "HH:mm:ss.fff # <'type'> 'message'";
// GetText ends every line with the platform's separator.
#if defined(_WIN32)
const std::string kNewLine = "\r\n";
#else
const std::string kNewLine = "\n";
#endif

// The stored texts, oldest first, hidden ones included.
Lines StoredTexts(const Logger& log) {
    Lines out;
    auto list = log.Messages();
    for (std::int32_t i = 0; i < list->Count(); ++i) out.push_back(list->Item(i)->Text());
    return out;
}

// A logger showing only the texts, so that expected lines do not depend on the clock.
struct TextLogger : ::testing::Test {
    // Built anew for each test. With the two types added below, the store limit is twice the
    // capacity.
    Logger log;
    void SetUp() override {
        log.Format("'message'");
        log.Types()->Add("Info");
        log.Types()->Add("Error");
    }
};

TEST(LoggerTest, NewLoggerHasNothingToShowAndRefusesToLog) {
    Logger log;
    EXPECT_EQ(log.Format(), kDefaultFormat);
    EXPECT_EQ(log.Capacity(), 100);
    EXPECT_TRUE(log.IsRotate());
    try {
        log.Logging("Info", "x");
        FAIL() << "no exception";
    } catch (const InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), kNoTypes);
    }
    // The same failure can be caught as std::logic_error, and the failed calls leave the store
    // empty.
    EXPECT_THROW(log.Logging("Info", "x"), std::logic_error);
    EXPECT_EQ(log.Messages()->Count(), 0);
    EXPECT_EQ(log.Count(), 0);
    // Nothing to show is reported as no value, not as an empty list; the text form gives an empty
    // string.
    EXPECT_EQ(log.GetLines(), std::nullopt);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(TextLogger, FullStoreRotatesOrDrops) {
    struct Case {
        bool rotate;
        Lines stored;
        Lines shown;
    };
    // Capacity 2 times two types gives room for four messages. The fifth one pushes out "1" with
    // rotation and is itself refused without it; either way the newest two stored are shown.
    const Case cases[] = {
        {true, {"2", "3", "4", "5"}, {"4", "5"}},
        {false, {"1", "2", "3", "4"}, {"3", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotate);
        log.Clear();
        log.Capacity(2);
        log.IsRotate(c.rotate);
        for (const char* t : {"1", "2", "3", "4", "5"}) log.Logging("Info", t);
        EXPECT_EQ(StoredTexts(log), c.stored);
        EXPECT_EQ(log.Count(), 2);
        EXPECT_EQ(log.GetLines(), c.shown);
    }
}

TEST_F(TextLogger, VisibilityIsAppliedWhenReading) {
    log.Logging("Info", "i1");
    log.Logging("Error", "e1");
    log.Logging("Info", "i2");
    // The type is looked up at reading time, so hiding it also affects messages logged earlier.
    log.Types()->Item("Info")->Visible(false);
    EXPECT_EQ(log.GetLines(), Lines{"e1"});
    EXPECT_EQ(log.GetText(), "e1" + kNewLine);
    EXPECT_EQ(log.Count(), 1);
    // Index 0 is still "i1" in the store: a hidden message gives an empty line and does not shift
    // the ones after it.
    EXPECT_EQ(log.GetLine(0), "");
    EXPECT_EQ(log.GetLine(1), "e1");

    log.Types()->Item("Error")->Visible(false);
    EXPECT_EQ(log.GetLines(-1, -1), std::nullopt);  // nothing shown: arguments not tested
    EXPECT_EQ(log.GetText(-1, -1), "");
    EXPECT_EQ(log.Count(), 0);

    log.Types()->Item("Info")->Visible(true);
    log.Types()->Item("Error")->Visible(true);
    EXPECT_EQ(log.GetLines(), (Lines{"i1", "e1", "i2"}));
    EXPECT_EQ(log.Count(), 3);
}

TEST_F(TextLogger, WindowOverShownLines) {
    log.Logging("Info", "a");
    log.Logging("Error", "hidden");
    log.Logging("Info", "b");
    log.Logging("Info", "c");
    log.Types()->Item("Error")->Visible(false);
    struct Case {
        // The index counts shown lines, so "b" is 1 although it is stored at position 2.
        std::int32_t index, count;
        std::optional<Lines> lines;
        const char* failingParam;  // non-null: the call fails naming it
    };
    // A count past the end is cut to what is there. A start at or past the end gives no value even
    // for count 0, while {0, 0} gives an empty list. The index is tested before the count, so {-1,
    // -1} names "index", and a negative count fails even when the index is past the end, as in {7,
    // -1}.
    const Case cases[] = {
        {0, 3, Lines{"a", "b", "c"}, nullptr},
        {0, 0, Lines{}, nullptr},
        {1, 10, Lines{"b", "c"}, nullptr},
        {2, 1, Lines{"c"}, nullptr},
        {1, 1, Lines{"b"}, nullptr},
        {0, std::numeric_limits<std::int32_t>::max(), Lines{"a", "b", "c"}, nullptr},
        {3, 1, std::nullopt, nullptr},
        {5, 1, std::nullopt, nullptr},
        {3, 0, std::nullopt, nullptr},
        {-1, 1, std::nullopt, "index"},
        {-1, -1, std::nullopt, "index"},
        {0, -1, std::nullopt, "count"},
        {7, -1, std::nullopt, "count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << ", " << c.count);
        if (c.failingParam) {
            // Runs the failing case through GetLines and then GetText, which must reject the same
            // arguments in the same way.
            for (int text = 0; text < 2; ++text) {
                try {
                    if (text)
                        log.GetText(c.index, c.count);
                    else
                        log.GetLines(c.index, c.count);
                    ADD_FAILURE() << "no exception";
                } catch (const ArgumentOutOfRangeException& e) {
                    EXPECT_EQ(e.ParamName(), c.failingParam);
                    EXPECT_STREQ(e.what(), kNegative);
                }
            }
            continue;
        }
        EXPECT_EQ(log.GetLines(c.index, c.count), c.lines);
        std::string text;
        // No value and an empty list both turn into an empty text.
        if (c.lines)
            for (const std::string& l : *c.lines) text += l + kNewLine;
        EXPECT_EQ(log.GetText(c.index, c.count), text);
    }
}

TEST_F(TextLogger, TextEndsEveryLineWithThePlatformSeparator) {
    log.Logging("Info", "one");
    log.Logging("Error", "two");
    const std::string nl = kNewLine;
    EXPECT_EQ(log.GetText(), "one" + nl + "two" + nl);
    EXPECT_EQ(log.Text(), log.GetText());
    // A format passed to the call takes the place of the logger's own one.
    EXPECT_EQ(log.GetText("'type'"), "Info" + nl + "Error" + nl);
    EXPECT_EQ(log.GetText("'type'", 1, 1), "Error" + nl);
}

TEST(LoggerTest, LineFormatAndWordReplacement) {
    Logger log;
    log.Types()->Add("Info");
    log.Types()->Add("message");
    log.Types()->Add("typed message");
    struct Case {
        const char* format;
        const char* type;
        const char* text;
        const char* line;
    };
    // Replacement works on the already formatted string, so the two quoted pieces 'ty' and 'pe'
    // join to "type" and are then replaced. In the last case the unquoted t gives the A of AM and
    // y gives 26, the year in two digits.
    const Case cases[] = {
        {kDefaultFormat, "Info", "started", "09:05:03.007 # <Info> started"},
        // "type" is replaced first, so a text holding it stays as it is ...
        {kDefaultFormat, "Info", "the type word", "09:05:03.007 # <Info> the type word"},
        // ... while a type name holding "message" gets the text there.
        {kDefaultFormat, "message", "hi", "09:05:03.007 # <hi> hi"},
        {kDefaultFormat, "typed message", "x", "09:05:03.007 # <typed x> x"},
        {"'message'", "Info", "bare", "bare"},
        {"'[type|message]'", "Info", "t", "[Info|t]"},
        // Occurrences inside longer words are replaced too; the case must match.
        {"'prototypes Type messages'", "Info", "M", "protoInfos Type Ms"},
        {"'ty''pe'", "Info", "x", "Info"},
        // Unquoted, the letters of the words are pattern letters (t, y) or copied (p, e).
        {"HH 'type' type", "Info", "x", "09 Info A26pe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto m = std::make_shared<LogMessage>(c.type, c.text);
        // 78000 units of 100 ns are 7.8 ms and print as .007: the fraction is cut, not rounded.
        m->CreateDateTime(UtcTime(2026, 1, 2, 9, 5, 3, 78000));
        EXPECT_EQ(log.GetLine(c.format, m), c.line);
    }
    auto m = std::make_shared<LogMessage>("Info", "default");
    m->CreateDateTime(UtcTime(2026, 1, 2, 23, 59, 59, 9999999));
    // Rounding .9999999 would carry into the next day; cutting keeps 23:59:59.999.
    EXPECT_EQ(log.GetLine(m), "23:59:59.999 # <Info> default");
    EXPECT_THROW(log.GetLine(std::shared_ptr<LogMessage>()), ArgumentException);
}

TEST_F(TextLogger, EmptyLinesAreNotShownButCounted) {
    log.Logging("Info", "a");
    log.Logging("Info", "");
    log.Logging("Error", "b");
    log.Logging("Info", "");
    EXPECT_EQ(log.GetLines(), (Lines{"a", "b"}));
    EXPECT_EQ(log.Count(), 4);
    log.Capacity(1);
    // The last stored message is empty and takes no place among the lines, so the one line allowed
    // is "b".
    EXPECT_EQ(log.GetLines(), Lines{"b"});
    EXPECT_EQ(log.GetLines(1, 1), std::nullopt);
    log.Capacity(3);
    EXPECT_EQ(log.GetLines(1, 5), Lines{"b"});

    log.Clear();
    log.Logging("Info", "");
    // With nothing but an empty line stored there is nothing to show, so even negative arguments
    // pass, yet Count still reports the message.
    EXPECT_EQ(log.GetLines(-1, -1), std::nullopt);
    EXPECT_EQ(log.Count(), 1);
}

TEST_F(TextLogger, UnregisteredTypeIsStoredAndFailsReadsThatReachIt) {
    log.Logging("Debug", "old");
    for (int i = 0; i < 5; ++i) log.Logging("Info", std::to_string(i));
    EXPECT_EQ(log.Messages()->Count(), 6);
    log.Capacity(3);
    // Lines look at every stored message; the count only walks back to the third visible one.
    EXPECT_THROW(log.GetLines(), KeyNotFoundException);
    EXPECT_THROW(log.GetText(0, 1), std::out_of_range);
    EXPECT_THROW(log.GetLine(0), KeyNotFoundException);
    // GetLine looks up the type of the addressed message alone, so the unregistered type at
    // position 0 does no harm here.
    EXPECT_EQ(log.GetLine(1), "0");
    // Walking back from "4", the third visible message is "2", so "Debug" is not reached. With
    // capacity 10 the walk goes on to it and fails.
    EXPECT_EQ(log.Count(), 3);
    log.Capacity(10);
    EXPECT_THROW(log.Count(), KeyNotFoundException);

    // Registering the type later is enough to make the stored message readable; being hidden, it
    // adds nothing to the count.
    log.Types()->Add("Debug", false);
    EXPECT_EQ(log.Count(), 5);
    EXPECT_EQ(log.GetLines(), (Lines{"0", "1", "2", "3", "4"}));

    log.Types()->Remove("Debug");
    EXPECT_THROW(log.GetText(), KeyNotFoundException);
    // Clear drops the messages alone: the two fixture types and the format stay.
    log.Clear();
    EXPECT_EQ(log.GetLines(), std::nullopt);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(log.Types()->Count(), 2);
    EXPECT_EQ(log.Format(), "'message'");
}

TEST_F(TextLogger, StoreBoundIsCapacityTimesTypes) {
    log.Types()->Add("Warn", false);  // hidden types count for the bound too
    // Capacity 100 times three types allows 300 messages, so 0 to 99 are rotated out and 100 to
    // 399 remain; the newest 100 of these are shown.
    for (int i = 0; i < 400; ++i) log.Logging(i % 2 ? "Info" : "Error", std::to_string(i));
    EXPECT_EQ(log.Messages()->Count(), 300);
    EXPECT_EQ(log.Count(), 100);
    auto lines = log.GetLines();
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 100u);
    EXPECT_EQ(lines->front(), "300");
    EXPECT_EQ(lines->back(), "399");
    EXPECT_EQ(StoredTexts(log).front(), "100");

    // Lowering the capacity discards nothing: rotation keeps the store where it is.
    log.Capacity(10);
    // The limit is now 30, but each new message removes just one old one: five additions move the
    // front from 100 to 105.
    for (int i = 400; i < 405; ++i) log.Logging("Info", std::to_string(i));
    EXPECT_EQ(log.Messages()->Count(), 300);
    EXPECT_EQ(StoredTexts(log).front(), "105");
    EXPECT_EQ(log.Count(), 10);
    EXPECT_EQ(log.GetLines()->size(), 10u);
    EXPECT_EQ(log.GetLines()->back(), "404");

    // Without rotation the new messages are dropped until there is room.
    log.IsRotate(false);
    log.Logging("Info", "dropped");
    EXPECT_EQ(StoredTexts(log).back(), "404");
    log.Messages()->Remove(0);
    EXPECT_EQ(log.Messages()->Count(), 299);
    log.Logging("Info", "still dropped");  // 299 is above the limit of 30
    EXPECT_EQ(log.Messages()->Count(), 299);
}

TEST_F(TextLogger, CapacityOfZeroOrLessStoresAndShowsNothing) {
    log.Logging("Info", "kept");
    for (std::int32_t capacity : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        for (bool rotate : {true, false}) {
            SCOPED_TRACE(testing::Message() << capacity << " " << rotate);
            log.Capacity(capacity);
            log.IsRotate(rotate);
            log.Logging("Info", "new");
            // Rotation must not remove "kept" to make room for a message that will not be stored.
            EXPECT_EQ(StoredTexts(log), Lines{"kept"});
            EXPECT_EQ(log.Count(), 0);
            EXPECT_EQ(log.GetLines(), std::nullopt);
            EXPECT_EQ(log.GetLines(-1, -1), std::nullopt);
            EXPECT_EQ(log.Text(), "");
            // GetLine addresses the store directly, so the capacity does not hide the message from
            // it.
            EXPECT_EQ(log.GetLine(0), "kept");
        }
    }
    // The same with an empty store, where rotation would find no oldest message to remove.
    log.Clear();
    log.Capacity(0);
    log.Logging("Info", "new");
    EXPECT_EQ(log.Messages()->Count(), 0);
}

TEST_F(TextLogger, LargeCapacityDoesNotOverflowTheStoreLimit) {
    log.Types()->Add("Warn");
    // Three types times 2147483647 make 6442450941, more than a 32-bit integer holds; both
    // messages must still be stored.
    log.Capacity(std::numeric_limits<std::int32_t>::max());
    log.Logging("Info", "a");
    log.Logging("Info", "b");
    EXPECT_EQ(StoredTexts(log), (Lines{"a", "b"}));
    EXPECT_EQ(log.Count(), 2);
}

TEST_F(TextLogger, GetLineAddressesStoredMessages) {
    log.Logging("Info", "a");
    log.Logging("Error", "b");
    log.Types()->Item("Info")->Visible(false);
    EXPECT_EQ(log.GetLine(0), "");
    EXPECT_EQ(log.GetLine(1), "b");
    EXPECT_EQ(log.GetLine("'type'", 1), "Error");
    EXPECT_EQ(log.GetLine(log.Messages()->Item(1)), "b");
    // With two messages stored, 2 is the first position past the end.
    for (std::int32_t bad : {-1, 2, std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_THROW(log.GetLine(bad), ArgumentOutOfRangeException);
        EXPECT_THROW(log.GetLine("'message'", bad), ArgumentOutOfRangeException);
    }
}

TEST_F(TextLogger, ContainersAreSharedWithTheCaller) {
    auto types = std::make_shared<LogTypeDictionary>();
    auto messages = std::make_shared<LogMessageList>();
    EXPECT_THROW(log.Types(nullptr), ArgumentException);
    EXPECT_THROW(log.Messages(nullptr), ArgumentException);
    log.Types(types);
    log.Messages(messages);
    EXPECT_EQ(log.Types(), types);
    EXPECT_EQ(log.Messages(), messages);
    // The types registered by the fixture belonged to the replaced dictionary, so logging is
    // refused until the new one has an entry.
    EXPECT_THROW(log.Logging("Info", "x"), InvalidOperationException);
    types->Add("Info");
    log.Logging("Info", "x");
    ASSERT_EQ(messages->Count(), 1);
    EXPECT_EQ(messages->Item(0)->Type(), "Info");
    // A message put straight into the list bypasses Logging but is read like the others.
    messages->Add("Info", "added directly");
    EXPECT_EQ(log.GetLines(), (Lines{"x", "added directly"}));
}

}  // namespace
