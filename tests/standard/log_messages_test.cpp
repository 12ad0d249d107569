/*
 * Checks a log message and the ordered list that holds messages by shared pointer. Small cases fix
 * the rules for searching, removing, bad positions and capacity, mostly comparing object identity
 * rather than text. A long pseudo-random run then applies the same operations to the list and to a
 * plain vector and requires both to agree.
 */
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Orvane/Libraries/Standard.hpp>

using namespace Orvane::Libraries::Standard;

namespace {

// Raw pointers in list order, so comparing two results checks identity and order together. They
// own nothing and are only meaningful while the messages live.
std::vector<const LogMessage*> Contents(const LogMessageList& list) {
    std::vector<const LogMessage*> out;
    for (std::int32_t i = 0; i < list.Count(); ++i) out.push_back(list.Item(i).get());
    return out;
}

// Clock readings on either side of construction bracket the stamp. Changing type or text
// afterwards must leave it alone; only its own setter moves it.
TEST(LogMessageTest, StampedOnceWhenMade) {
    const auto before = std::chrono::system_clock::now();
    LogMessage m("Info", "hello");
    const auto after = std::chrono::system_clock::now();
    EXPECT_LE(before, m.CreateDateTime());
    EXPECT_LE(m.CreateDateTime(), after);
    EXPECT_EQ(m.Type(), "Info");
    EXPECT_EQ(m.Text(), "hello");
    const auto stamp = m.CreateDateTime();
    m.Type("Error");
    m.Text("bye");
    EXPECT_EQ(m.CreateDateTime(), stamp);
    const auto fixed = std::chrono::system_clock::time_point{} + std::chrono::hours{1};
    m.CreateDateTime(fixed);
    EXPECT_EQ(m.CreateDateTime(), fixed);
    EXPECT_EQ(m.Type(), "Error");
    EXPECT_EQ(m.Text(), "bye");
}

// Two messages share the type "Info", so the forward and backward searches must return different
// objects. A search without a match gives null.
TEST(LogMessageListTest, SearchesMatchTheTypeExactly) {
    LogMessageList list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Find("Info"), nullptr);
    EXPECT_EQ(list.FindLast("Info"), nullptr);
    EXPECT_FALSE(list.Exists("Info"));

    auto m1 = std::make_shared<LogMessage>("Info", "one");
    auto m2 = std::make_shared<LogMessage>("Error", "two");
    auto m3 = std::make_shared<LogMessage>("Info", "three");
    list.Add(m1);
    list.Add(m2);
    list.Add(m3);
    EXPECT_EQ(list.Find("Info"), m1);
    EXPECT_EQ(list.FindLast("Info"), m3);
    EXPECT_EQ(list.Find("Error"), m2);
    EXPECT_TRUE(list.Exists("Error"));
    EXPECT_FALSE(list.Exists("info"));
    EXPECT_FALSE(list.Exists("one"));  // the text is not searched
    EXPECT_EQ(list.Find("Debug"), nullptr);
}

TEST(LogMessageListTest, RemovalsGoByIdentity) {
    LogMessageList list;
    auto m = std::make_shared<LogMessage>("Info", "twice");
    auto other = std::make_shared<LogMessage>("Info", "other");
    list.Add(m);
    list.Add(m);
    list.Add(other);
    list.Remove(1);  // the object at 1 stands first at 0
    EXPECT_EQ(Contents(list), (std::vector<const LogMessage*>{m.get(), other.get()}));

    // An object with equal contents is a different object.
    list.Remove(std::make_shared<LogMessage>("Info", "other"));
    EXPECT_EQ(list.Count(), 2);
    // A null pointer matches nothing and is accepted quietly, unlike in Add, which throws for it.
    list.Remove(std::shared_ptr<LogMessage>());
    list.Remove(other);
    EXPECT_EQ(Contents(list), std::vector<const LogMessage*>{m.get()});
    list.Remove(0);
    EXPECT_EQ(list.Count(), 0);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(LogMessageListTest, RemoveByTypeAndTextTakesTheFirstMatchOnly) {
    LogMessageList list;
    list.Add("Info", "a");
    list.Add("Info", "b");
    list.Add("Error", "a");
    list.Add("Info", "a");
    // Held so the check after the removal can prove that the later equal entry, now at position 2,
    // is the same object.
    auto last = list.Item(3);
    list.Remove("Info", "a");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item(0)->Text(), "b");
    EXPECT_EQ(list.Item(2), last);
    list.Remove("Info", "zzz");
    list.Remove("info", "b");
    EXPECT_EQ(list.Count(), 3);
}

TEST(LogMessageListTest, PositionsOutsideTheListFailWithoutChange) {
    LogMessageList list;
    list.Add("Info", "a");
    list.Add("Info", "b");
    auto spare = std::make_shared<LogMessage>("Info", "c");
    // With two entries the valid positions are 0 and 1, so 2 is the first one past the end;
    // writing there must fail rather than append.
    const std::function<void()> calls[] = {
        [&] { list.Item(-1); },          [&] { list.Item(2); },   [&] { list.Item(2, spare); },
        [&] { list.Item(-1, spare); },   [&] { list.Remove(2); }, [&] { list.Remove(-1); },
        [&] { list.Remove(INT32_MIN); },
    };
    const auto before = Contents(list);
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        try {
            calls[i]();
            // Records a failure without leaving the loop, so the remaining calls are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const ArgumentOutOfRangeException& e) {
            EXPECT_EQ(e.ParamName(), "index");
        }
        EXPECT_EQ(Contents(list), before);
    }
    // Position 0 is valid here, so the null message alone causes the exception.
    EXPECT_THROW(list.Item(0, nullptr), ArgumentException);
    EXPECT_THROW(list.Add(std::shared_ptr<LogMessage>()), ArgumentException);
    list.Item(1, spare);
    EXPECT_EQ(list.Item(1), spare);
}

TEST(LogMessageListTest, CapacityIsRoomNotALimit) {
    LogMessageList list;
    for (int i = 0; i < 5; ++i) list.Add("Info", std::to_string(i));
    EXPECT_GE(list.Capacity(), 5);
    const auto before = Contents(list);
    EXPECT_THROW(list.Capacity(4), ArgumentOutOfRangeException);
    // EXPECT_THROW also accepts derived types, so this requires only something catchable as
    // std::out_of_range.
    EXPECT_THROW(list.Capacity(-1), std::out_of_range);
    // Equal to the count, the smallest room the list accepts; 4 was refused above because five
    // messages are stored.
    list.Capacity(5);
    EXPECT_EQ(list.Capacity(), 5);
    list.Add("Info", "5");  // grows past the room
    EXPECT_GE(list.Capacity(), 6);
    list.Capacity(100);
    EXPECT_EQ(list.Capacity(), 100);
    list.Remove(5);
    EXPECT_EQ(Contents(list), before);
    list.Clear();
    list.Capacity(0);
    EXPECT_EQ(list.Capacity(), 0);
    // Growth must also work from no room at all, where merely multiplying the capacity would stay
    // at 0.
    list.Add("Info", "again");
    EXPECT_EQ(list.Count(), 1);
}

// The list keeps its messages in a ring; a mix of removals at both ends and in
// the middle, appends, replacements and reallocations across the wrap point
// must keep the same order as a plain sequence would.
TEST(LogMessageListTest, KeepsOrderAcrossTheRingWrap) {
    LogMessageList list;
    std::vector<std::shared_ptr<LogMessage>> model;
    // A fixed seed repeats the same sequence on every run, so a failing step can be reproduced.
    // Unsigned arithmetic makes the overflow in the generator well defined.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 30, giving 0 to 32767; the low bits of such a generator repeat after
        // short periods.
        return (seed >> 16) & 0x7fff;
    };
    for (int step = 0; step < 4000; ++step) {
        const unsigned op = next() % 10;
        const std::int32_t n = static_cast<std::int32_t>(model.size());
        // Half the draws append and three in ten remove, so the list tends to grow. An empty list
        // always appends, which keeps Remove(0) and the modulo by n below valid.
        if (op < 5 || n == 0) {
            auto m = std::make_shared<LogMessage>("T", std::to_string(step));
            list.Add(m);
            model.push_back(m);
        } else if (op < 7) {
            list.Remove(0);
            model.erase(model.begin());
        } else if (op == 7) {
            const std::int32_t at = static_cast<std::int32_t>(next() % static_cast<unsigned>(n));
            // Removal goes by identity, but each message is newly made and stored once, so the
            // position and the first match agree with the vector's erase.
            list.Remove(at);
            model.erase(model.begin() + at);
        } else if (op == 8) {
            const std::int32_t at = static_cast<std::int32_t>(next() % static_cast<unsigned>(n));
            auto m = std::make_shared<LogMessage>("T", "set" + std::to_string(step));
            list.Item(at, m);
            model[static_cast<std::size_t>(at)] = m;
        } else {
            // Asks for n to n + 2 places, never fewer than are stored, which would throw. The
            // tight fit makes later appends outgrow the room often.
            list.Capacity(n + static_cast<std::int32_t>(next() % 3));
        }
        ASSERT_EQ(list.Count(), static_cast<std::int32_t>(model.size()));
        // Compares every entry only on each 50th step and the last 99, which keeps the cost down;
        // the count is checked on every step.
        if (step % 50 == 0 || step > 3900) {
            for (std::int32_t i = 0; i < list.Count(); ++i)
                ASSERT_EQ(list.Item(i), model[static_cast<std::size_t>(i)]) << "step " << step << " at " << i;
        }
    }
    // The list holds the only other reference to what it stores.
    auto probe = std::make_shared<LogMessage>("T", "probe");
    list.Add(probe);
    // One reference is the local pointer and one the list's. After Clear only the local one may
    // remain, so no slot may keep a stale pointer.
    EXPECT_EQ(probe.use_count(), 2);
    list.Clear();
    EXPECT_EQ(probe.use_count(), 1);
}

}  // namespace
