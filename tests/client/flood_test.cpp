// Deadlines and cancellation while the far end floods the line with
// well-formed frames as fast as the pseudo-terminal takes them.
#include "modelq/Board.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "far_end.hpp"

namespace {

using namespace std::chrono_literals;
using modelq::Board;
using Ms = std::chrono::milliseconds;

Ms Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
}

// Replies to ModeGet (mode Reset) under frame ID 0x42, which no request of ours asked for.
farend::Bytes ModeReplies() {
    QFMT_PARA_DATA_FORMAT r;
    QfmtInitDataFormat(&r);
    r.Command = 0x86;
    r.Mode = 0x01;
    return farend::Frame(0x42, r);
}

TEST(Flood, RequestTimeOutHoldsWhileOtherFramesKeepComing) {
    farend::FarEnd end({.flood = ModeReplies()});
    Board board({.port = end.PortName()});
    for (int round = 0; round < 3; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_THROW(board.ReadMode({.timeout = 300ms}), modelq::TimeoutError);
        const Ms took = Since(t0);
        EXPECT_GE(took, 300ms);
        EXPECT_LT(took, 350ms);
    }
    EXPECT_GT(board.Stats().otherFrames, 1000u);  // it did flood
}

TEST(Flood, EveryRequestTakesItsOwnReplyAmongTheFloodingFrames) {
    farend::FarEnd end({.flood = ModeReplies(), .answer = true});
    Board board({.port = end.PortName(), .timeout = 2s});
    // More requests than IDs below 0x42, so the IDs pass the flood's.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(board.ReadMode(), modelq::Mode::Control) << "request " << i;
    EXPECT_EQ(board.Stats().replies, 100u);
}

TEST(Flood, SampleStreamStopsAtOnceWhenCancelled) {
    farend::FarEnd end({.flood = farend::PeriodicReplies(9), .answer = true});
    Board board({.port = end.PortName(), .sampleCapacity = 1000});
    std::stop_source stop;
    std::atomic<std::uint64_t> samples{0};
    std::atomic<bool> ended{false};
    std::thread monitor([&] {
        try {
            for (;;)
                if (board.WaitSample(1s, stop.get_token())) ++samples;
        } catch (const modelq::Cancelled&) {
        }
        ended = true;
    });
    std::this_thread::sleep_for(300ms);
    const auto t0 = std::chrono::steady_clock::now();
    stop.request_stop();
    monitor.join();
    EXPECT_LT(Since(t0), 100ms);
    EXPECT_GT(samples.load(), 100u);
    // A request still gets its reply, and the queue stays bounded.
    EXPECT_EQ(board.ReadMode(), modelq::Mode::Control);
    EXPECT_LE(board.Stats().samples - board.Stats().samplesDropped - samples.load(), 1000u);
}

}  // namespace
