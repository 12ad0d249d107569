// Which frame IDs requests take.
#include "FrameIds.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using modelq::detail::FrameIds;
using namespace std::chrono_literals;

TEST(FrameIds, TakesOneTo255InTurnAndNeverZero) {
    FrameIds ids;
    const auto now = FrameIds::Clock::now();
    std::set<int> seen;
    for (int i = 0; i < 255; ++i) {
        const auto id = ids.Take(now);
        ASSERT_TRUE(id);
        EXPECT_EQ(*id, i + 1);
        seen.insert(*id);
        ids.Done(*id);
    }
    EXPECT_EQ(ids.Take(now), 1);  // and round again
    EXPECT_EQ(seen.size(), 255u);
}

TEST(FrameIds, PassesOverIdsInUse) {
    FrameIds ids;
    auto now = FrameIds::Clock::now();
    ids.Unasked(2, now);          // a far end streams frames with ID 2
    ids.HoldForPeriodic(3);       // periodic replies started with ID 3
    EXPECT_EQ(ids.Take(now), 1);  // 1 stays in flight
    EXPECT_EQ(ids.Take(now), 4);
    ids.Abandon(4, now + 2s);  // timed out: its reply may still come
    EXPECT_TRUE(ids.Abandoned(4, now + 1s));
    for (int i = 5; i <= 255; ++i) ids.Done(*ids.Take(now));
    // Round again: 1 in flight, 2 seen within the last second, 3 periodic, 4 resting.
    EXPECT_EQ(ids.Take(now), 5);  // stays in flight
    now += 1500ms;
    for (int i = 6; i <= 255; ++i) ids.Done(*ids.Take(now));
    EXPECT_EQ(ids.Take(now), 2);  // no longer seen; stays in flight
    ids.PeriodicStopped();
    EXPECT_EQ(ids.Take(now), 3);  // stays in flight
    EXPECT_EQ(ids.Take(now), 6);  // 4 rests until 2 s have passed
    now += 1s;
    for (int i = 7; i <= 255; ++i) ids.Done(*ids.Take(now));
    EXPECT_EQ(ids.Take(now), 4);  // 1, 2, 3, 5 and 6 are in flight
}

TEST(FrameIds, WhenEveryIdRestsTheOneFreeSoonestIsTaken) {
    FrameIds ids;
    const auto now = FrameIds::Clock::now();
    for (int id = 1; id <= 255; ++id)
        ids.Unasked(static_cast<std::uint8_t>(id), now + std::chrono::milliseconds(id == 9 ? 0 : 10));
    EXPECT_EQ(ids.Take(now), 9);
    // All in flight: none.
    FrameIds busy;
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(busy.Take(now));
    EXPECT_FALSE(busy.Take(now));
}

}  // namespace
