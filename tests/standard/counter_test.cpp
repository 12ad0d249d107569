/*
 * Exercises a counter with a settable maximum and two elapsed-time types. The counter checks are
 * table-driven: each row builds a fresh counter, applies its steps one at a time and compares
 * value and both flags after each step. The timing checks sleep for real, so they compare against
 * bounds or against a saved reading of a stopped watch rather than exact durations.
 */
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Orvane/Libraries/Standard.hpp>

using namespace Orvane::Libraries::Standard;

namespace {

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();

// One snapshot of everything a step can change, so a single EXPECT_EQ covers the value and both
// flags.
struct State {
    std::int32_t value;
    bool full;
    bool empty;
    bool operator==(const State&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints it on a mismatch; without it a
// failure would show only raw bytes.
std::ostream& operator<<(std::ostream& os, const State& s) {
    return os << "{value " << s.value << ", full " << s.full << ", empty " << s.empty << "}";
}

// The braces fill State by position, and the two flags are both bool, so swapping them would still
// compile.
State Of(const Counter& c) { return {c.Value(), c.IsFull(), c.IsEmpty()}; }

// Each row: a maximum, optionally a value written first, then steps ('+'
// Increment, '-' Decrement, 'c' Clear), each with the state it must leave.
TEST(CounterTest, StepsAndFlags) {
    struct Step {
        char op;
        State after;
    };
    struct Case {
        const char* what;
        std::int32_t maximum;
        bool setValue;
        std::int32_t value;
        std::vector<Step> steps;
    };
    // The rows pin how the flags move. A step that reaches its bound sets its own flag and leaves
    // the other: with maximum 1, '+' gives value 1, full and still empty. A step that stays short
    // of its bound clears the opposite flag: from 3 of 3, '-' gives 2 and full goes false.
    const Case cases[] = {
        {"up to 3 and back down",
         3,
         false,
         0,
         {{'+', {1, false, false}},
          {'+', {2, false, false}},
          {'+', {3, true, false}},
          {'+', {3, true, false}},
          {'-', {2, false, false}},
          {'-', {1, false, false}},
          {'-', {0, false, true}},
          {'-', {0, false, true}}}},
        {"fresh counter, maximum 0",
         0,
         false,
         0,
         {{'+', {0, true, true}}, {'-', {0, true, true}}, {'c', {0, false, true}}}},
        {"maximum 1", 1, false, 0, {{'+', {1, true, true}}, {'-', {0, true, true}}, {'c', {0, false, true}}}},
        {"value above the maximum, up", 5, true, 10, {{'+', {5, true, true}}}},
        {"value above the maximum, down", 5, true, 10, {{'-', {9, false, true}}}},
        {"negative value, down", 5, true, -3, {{'-', {0, false, true}}}},
        {"negative value, up", 5, true, -3, {{'+', {-2, false, false}}}},
        {"greatest value wraps to the least", 5, true, kMax32, {{'+', {kMin32, false, false}}}},
        {"least value wraps to the greatest", 5, true, kMin32, {{'-', {kMax32, false, true}}}},
        {"wrap against the least maximum", kMin32, true, kMax32, {{'+', {kMin32, true, true}}}},
        {"clear keeps the maximum",
         4,
         false,
         0,
         {{'+', {1, false, false}}, {'c', {0, false, true}}, {'+', {1, false, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Counter counter;
        EXPECT_EQ(Of(counter), (State{0, false, true}));
        EXPECT_EQ(counter.Maximum(), 0);
        counter.Maximum(c.maximum);
        if (c.setValue) {
            counter.Value(c.value);  // written values are not clamped and leave the flags
            EXPECT_EQ(Of(counter), (State{c.value, false, true}));
        }
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i << " '" << c.steps[i].op << "'");
            switch (c.steps[i].op) {
            case '+': counter.Increment(); break;
            case '-': counter.Decrement(); break;
            // Any character other than '+' or '-' lands here, so a mistyped op would run Clear.
            default: counter.Clear(); break;
            }
            EXPECT_EQ(Of(counter), c.steps[i].after);
        }
        EXPECT_EQ(counter.Maximum(), c.maximum);
    }
}

TEST(StopwatchTest, MeasuresOnlyWhileRunning) {
    Stopwatch w;
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(w.Elapsed().count(), 0);
    w.Start();
    EXPECT_TRUE(w.IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.Stop();
    EXPECT_FALSE(w.IsRunning());
    const auto stopped = w.Elapsed();
    EXPECT_GE(stopped, std::chrono::milliseconds(5));
    // The millisecond count is rounded down: 5.9 ms must read as 5.
    EXPECT_EQ(w.ElapsedMilliseconds(), std::chrono::floor<std::chrono::milliseconds>(stopped).count());
    // Time passes while the watch is stopped, so a watch that kept counting would differ from the
    // saved reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(w.Elapsed(), stopped);
    w.Start();  // resumes, keeping what was measured
    EXPECT_GE(w.Elapsed(), stopped);
    w.Restart();
    EXPECT_TRUE(w.IsRunning());
    // The saved reading is at least 5 ms, so a watch that starts again from zero reads below it at
    // first.
    EXPECT_LT(w.Elapsed(), stopped);
    w.Reset();
    EXPECT_FALSE(w.IsRunning());
    EXPECT_EQ(w.ElapsedMilliseconds(), 0);
    EXPECT_TRUE(Stopwatch::StartNew().IsRunning());
}

TEST(AlarmWatchTest, AlarmOverAShortInterval) {
    AlarmWatch fresh;
    EXPECT_FALSE(fresh.IsRunning());
    EXPECT_EQ(fresh.AlarmMilliseconds(), 0);
    EXPECT_TRUE(fresh.IsAlarm());  // 0 >= 0

    constexpr std::int64_t kAlarm = 40;
    AlarmWatch w;
    w.AlarmMilliseconds(kAlarm);
    EXPECT_FALSE(w.IsRunning());  // setting the alarm does not start it
    w.Start();
    EXPECT_FALSE(w.IsAlarm());
    // Bounds the wait: if the alarm is never reached, the loop ends after 5 s and the assertion
    // below fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!w.IsAlarm() && std::chrono::steady_clock::now() < deadline) {
        EXPECT_LT(w.ElapsedMilliseconds(), kAlarm);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(w.IsAlarm());
    EXPECT_GE(w.ElapsedMilliseconds(), kAlarm);
    w.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(w.IsAlarm());  // stays reached while stopped
    // Moves the alarm to 40000 ms, far past the measured time. The answer must turn false, so it
    // follows the current setting and is not latched.
    w.AlarmMilliseconds(kAlarm * 1000);
    EXPECT_FALSE(w.IsAlarm());
    EXPECT_FALSE(w.IsRunning());
    w.AlarmMilliseconds(kAlarm);
    w.Reset();
    EXPECT_FALSE(w.IsAlarm());

    // Zero elapsed time already exceeds a negative alarm, so it counts as reached even before
    // Start; the least 64-bit value covers the extreme.
    for (std::int64_t negative : {std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        AlarmWatch n;
        n.AlarmMilliseconds(negative);
        EXPECT_TRUE(n.IsAlarm());
        n.Start();
        EXPECT_TRUE(n.IsAlarm());
    }
}

}  // namespace
