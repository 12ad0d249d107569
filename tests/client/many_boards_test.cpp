// Several boards from one process: threads on several boards, one thread
// with requests under way on several boards (Board::Start, WaitAll,
// WaitAny), each board flooding its line with periodic replies; and what a
// pending reply does at its deadline, when cancelled, refused or given up.
#include "modelq/Board.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "modelq/sim/VirtualBoard.hpp"

namespace {

using namespace std::chrono_literals;
using modelq::Board;
using modelq::Mode;
using modelq::PendingReply;
using modelq::Record;
using modelq::sim::VirtualBoard;
using Ms = std::chrono::milliseconds;

Ms Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
}

Record Echo(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    Record r;
    QfmtInitDataFormat(&r);
    r.Command = static_cast<std::uint8_t>(modelq::Command::Test);
    r.Index = static_cast<std::uint8_t>(modelq::TestItemIndex::EchoData);
    r.Test.EchoCount = 3;
    r.Test.EchoData[0] = a;
    r.Test.EchoData[1] = b;
    r.Test.EchoData[2] = c;
    return r;
}

Record Plain(modelq::Command command, std::uint8_t index = 0) {
    Record r;
    QfmtInitDataFormat(&r);
    r.Command = static_cast<std::uint8_t>(command);
    r.Index = index;
    return r;
}

void ExpectEcho(const Record& reply, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    ASSERT_EQ(reply.Command, 0x80 | static_cast<std::uint8_t>(modelq::Command::Test));
    ASSERT_EQ(reply.Test.EchoCount, 3);
    EXPECT_EQ(reply.Test.EchoData[0], a);
    EXPECT_EQ(reply.Test.EchoData[1], b);
    EXPECT_EQ(reply.Test.EchoData[2], c);
}

// Four virtual boards, each sending all six control values every millisecond.
class Flooded : public ::testing::Test {
protected:
    static constexpr std::size_t kBoards = 4;
    void SetUp() override {
        for (std::size_t i = 0; i < kBoards; ++i) {
            sims.push_back(std::make_unique<VirtualBoard>());
            sims.back()->Start();
            boards.emplace_back(modelq::BoardOptions{.port = sims.back()->PortName(), .timeout = 2s});
            boards.back().StartPeriodic(modelq::kAllControlValues, 1);
        }
    }
    // Every reply went to its request: the requests made, and the ten that
    // started the periodic replies (ReplyPeriod read and set, mode read and
    // set, six starts); none late, none timed out; and the flood did come.
    void ExpectAllAnswered(const std::vector<std::uint64_t>& made) {
        for (std::size_t i = 0; i < kBoards; ++i) {
            const modelq::Counters c = boards[i].Stats();
            EXPECT_EQ(c.replies, made[i] + 10);
            EXPECT_EQ(c.lateReplies + c.otherFrames + c.timeouts + c.badFrames, 0u);
            EXPECT_GT(c.periodicFrames, 600u);  // a hundred periods and more
        }
    }
    // Long enough for the flood to matter: a hundred periods and more.
    static bool Going(std::chrono::steady_clock::time_point t0) { return Since(t0) < 200ms; }
    std::vector<std::unique_ptr<VirtualBoard>> sims;
    std::vector<Board> boards;
};

TEST_F(Flooded, ThreadsOnSeveralBoardsGetEveryReply) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::atomic<std::uint64_t>> made(kBoards);
    std::vector<std::thread> threads;
    for (std::size_t b = 0; b < kBoards; ++b)
        for (std::uint8_t t = 0; t < 2; ++t)
            threads.emplace_back([&, b, t] {
                for (int i = 0; Going(t0); ++i, ++made[b]) {
                    const auto tag = static_cast<std::uint8_t>(i);
                    ExpectEcho(boards[b].Request(Echo(static_cast<std::uint8_t>(b), t, tag)),
                               static_cast<std::uint8_t>(b), t, tag);
                }
            });
    for (std::thread& t : threads) t.join();
    ExpectAllAnswered({made.begin(), made.end()});
}

TEST_F(Flooded, OneThreadWithRequestsUnderWayOnEveryBoard) {
    // Each round: three requests on every board, twelve under way at once,
    // waited for all together; every other round taken as they come.
    const auto t0 = std::chrono::steady_clock::now();
    int round = 0;
    for (; Going(t0); ++round) {
        std::vector<PendingReply> pending;
        for (std::size_t b = 0; b < kBoards; ++b) {
            for (std::uint8_t k = 0; k < 2; ++k)
                pending.push_back(
                    boards[b].Start(Echo(static_cast<std::uint8_t>(b), k, static_cast<std::uint8_t>(round))));
            pending.push_back(boards[b].Start(Plain(modelq::Command::ModeGet)));
        }
        if (round % 2 == 0) {
            modelq::WaitAll(pending);
            for (PendingReply& p : pending) EXPECT_TRUE(p.Ready());
        }
        for (std::size_t left = pending.size(); left > 0; --left) {
            const std::size_t i = round % 2 == 0 ? pending.size() - left : modelq::WaitAny(pending);
            ASSERT_TRUE(pending[i].Valid());
            const Record reply = pending[i].Get();
            EXPECT_FALSE(pending[i].Valid());
            const std::size_t b = i / 3;
            const std::size_t k = i % 3;
            if (k < 2)
                ExpectEcho(reply, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(k),
                           static_cast<std::uint8_t>(round));
            else
                EXPECT_EQ(static_cast<Mode>(reply.Mode), Mode::Control);
        }
    }
    ExpectAllAnswered(std::vector<std::uint64_t>(kBoards, 3 * static_cast<std::uint64_t>(round)));
}

TEST_F(Flooded, ThreadsWithRequestsUnderWayShareTheBoards) {
    // Two threads, each with one request under way on every board at a time,
    // beside a thread that makes plain requests on board 0.
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<std::uint64_t> rounds{0};
    auto starter = [&](std::uint8_t who) {
        for (int i = 0; Going(t0); ++i, ++rounds) {
            std::vector<PendingReply> pending;
            for (std::size_t b = 0; b < kBoards; ++b)
                pending.push_back(boards[b].Start(Echo(who, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(i))));
            modelq::WaitAll(pending);
            for (std::size_t b = 0; b < kBoards; ++b)
                ExpectEcho(pending[b].Get(), who, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(i));
        }
    };
    std::thread t1(starter, std::uint8_t{1});
    std::thread t2(starter, std::uint8_t{2});
    std::uint64_t plain = 0;
    for (; Going(t0); ++plain) EXPECT_EQ(boards[0].ReadMode(), Mode::Control);
    t1.join();
    t2.join();
    std::vector<std::uint64_t> made(kBoards, rounds.load());
    made[0] += plain;
    ExpectAllAnswered(made);
}

TEST_F(Flooded, ControlValuesOfEveryBoardAtOnce) {
    std::vector<Board*> all;
    for (Board& b : boards) all.push_back(&b);
    const auto t0 = std::chrono::steady_clock::now();
    std::uint64_t rounds = 0;
    for (; Going(t0); ++rounds) {
        const auto values = modelq::ReadControlValues(all);
        ASSERT_EQ(values.size(), kBoards);
        for (std::size_t i = 0; i < kBoards; ++i)
            EXPECT_EQ(values[i].Temperature, boards[i].ReadControlValues().Temperature);  // the motors stand
    }
    ExpectAllAnswered(std::vector<std::uint64_t>(kBoards, 12 * rounds));
}

// ------------------------------------------------------------ one request's outcome

// A virtual board and a board on it with a short time-out.
struct Rig {
    static const VirtualBoard& Started(VirtualBoard& s) {
        s.Start();
        return s;
    }
    VirtualBoard sim;
    Board board{{.port = Started(sim).PortName(), .timeout = 300ms}};
};

class Pending : public ::testing::Test {
protected:
    Rig ra, rb;
    VirtualBoard& a = ra.sim;
    Board& boardA = ra.board;
    Board& boardB = rb.board;
};

TEST_F(Pending, ARequestThatIsNotAnsweredEndsAtItsDeadlineAndTheOthersDoNot) {
    a.SetSilent(true);
    std::vector<PendingReply> pending;
    pending.push_back(boardA.Start(Plain(modelq::Command::ModeGet)));
    pending.push_back(boardB.Start(Plain(modelq::Command::ModeGet), {.timeout = 2s}));
    // The answered one is the one ready first.
    EXPECT_EQ(modelq::WaitAny(pending), 1u);
    EXPECT_EQ(static_cast<Mode>(pending[1].Get().Mode), Mode::Config);
    const auto t0 = std::chrono::steady_clock::now();
    modelq::WaitAll(pending);
    EXPECT_GE(Since(t0), 200ms);  // the rest of A's 300 ms
    EXPECT_TRUE(pending[0].Ready());
    EXPECT_THROW(pending[0].Get(), modelq::TimeoutError);
    EXPECT_EQ(boardA.Stats().timeouts, 1u);
    a.SetSilent(false);
    EXPECT_EQ(boardA.ReadMode(), Mode::Config);
}

TEST_F(Pending, ControlValuesOfSeveralBoardsThrowTheFirstFailureOnceAllAreTaken) {
    a.SetSilent(true);
    Board* both[] = {&boardB, &boardA};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(modelq::ReadControlValues(both), modelq::TimeoutError);
    EXPECT_LT(Since(t0), 600ms);  // the six time out together
    EXPECT_EQ(boardA.Stats().timeouts, 6u);
    EXPECT_EQ(boardB.Stats().replies, 6u);
}

TEST(PendingOutcome, AtOnceAndThoseOfRequest) {
    struct Case {
        const char* what;
        // Starts a request and makes its outcome before it is waited for.
        std::function<PendingReply(Rig&)> start;
        std::function<void(PendingReply&)> expect;
    };
    const Case cases[] = {
        {"an error reply",
         [](Rig& r) {
             r.sim.SetForcedError(0x26);
             return r.board.Start(Plain(modelq::Command::ModeGet));
         },
         [](PendingReply& p) {
             try {
                 p.Get();
                 ADD_FAILURE() << "no BoardError";
             } catch (const modelq::BoardError& e) {
                 EXPECT_EQ(static_cast<int>(e.Code()), 0x26);
             }
         }},
        {"its board closed",
         [](Rig& r) {
             r.sim.SetSilent(true);
             PendingReply p = r.board.Start(Plain(modelq::Command::ModeGet));
             r.board.Close();
             return p;
         },
         [](PendingReply& p) {
             EXPECT_TRUE(p.Ready());
             EXPECT_THROW(p.Get(), modelq::PortError);
         }},
        {"interrupted",
         [](Rig& r) {
             r.sim.SetSilent(true);
             PendingReply p = r.board.Start(Plain(modelq::Command::ModeGet));
             r.board.Interrupt();
             return p;
         },
         [](PendingReply& p) {
             EXPECT_TRUE(p.Ready());
             EXPECT_THROW(p.Get(), modelq::Cancelled);
         }},
        {"its line hung up",
         [](Rig& r) {
             r.sim.SetSilent(true);
             PendingReply p = r.board.Start(Plain(modelq::Command::ModeGet));
             r.sim.Stop();
             return p;
         },
         [](PendingReply& p) { EXPECT_THROW(p.Get(), modelq::PortError); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        PendingReply p = c.start(rig);
        const auto t0 = std::chrono::steady_clock::now();
        c.expect(p);
        EXPECT_LT(Since(t0), 250ms);  // at once, not at the deadline
        EXPECT_FALSE(p.Valid());
    }
}

TEST_F(Pending, ARequestsStopTokenEndsItsWaitWhileAnotherThreadWaits) {
    a.SetSilent(true);
    std::stop_source stop;
    std::vector<PendingReply> pending;
    pending.push_back(boardA.Start(Plain(modelq::Command::ModeGet), {.timeout = 5s, .stop = stop.get_token()}));
    std::thread waiter([&] { modelq::WaitAll(pending); });
    std::this_thread::sleep_for(50ms);
    const auto t0 = std::chrono::steady_clock::now();
    stop.request_stop();
    waiter.join();
    EXPECT_LT(Since(t0), 100ms);
    EXPECT_THROW(pending[0].Get(), modelq::Cancelled);
}

TEST_F(Pending, AStoppedWaitLeavesTheRequestsUnderWay) {
    a.SetSilent(true);
    std::vector<PendingReply> pending;
    pending.push_back(boardA.Start(Plain(modelq::Command::ModeGet), {.timeout = 500ms}));
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(modelq::WaitAll(pending, stop.get_token()), modelq::Cancelled);
    stopper.join();
    EXPECT_LT(Since(t0), 150ms);
    EXPECT_THROW(modelq::WaitAny(pending, stop.get_token()), modelq::Cancelled);
    ASSERT_TRUE(pending[0].Valid());
    EXPECT_THROW(pending[0].Get(), modelq::TimeoutError);  // its own deadline still holds
    EXPECT_GE(Since(t0), 450ms);
}

TEST_F(Pending, RefusedBeforeAnythingIsSentAndGivenUpWhenDropped) {
    Record bad = Plain(modelq::Command::MotorStop);
    bad.MotorStop = 7;
    EXPECT_THROW(boardA.Start(bad), modelq::ArgumentError);
    boardA.SetModePolicy(modelq::ModePolicy::Refuse);
    EXPECT_THROW(boardA.Start(Plain(modelq::Command::MotorStop)), modelq::ArgumentError);  // Config mode
    EXPECT_EQ(a.Counters().FramesReceived, 1u);                                            // the mode, read
    // Dropped unanswered: its reply, when it comes, is late, and the next request has its own.
    { PendingReply dropped = boardA.Start(Plain(modelq::Command::ModeGet)); }
    EXPECT_EQ(boardA.ReadMode(), Mode::Config);
    EXPECT_EQ(boardA.Stats().lateReplies, 1u);
    EXPECT_EQ(boardA.Stats().replies, 2u);  // the mode read for the policy, and ReadMode

    PendingReply empty;
    std::vector<PendingReply> none(2);
    EXPECT_FALSE(empty.Valid());
    EXPECT_FALSE(empty.Ready());
    EXPECT_THROW(empty.Get(), modelq::PortError);
    EXPECT_THROW(modelq::WaitAny(none), modelq::ArgumentError);
    modelq::WaitAll(none);  // nothing to wait for
}

TEST_F(Pending, TheModePolicyAppliesBeforeTheRequestGoes) {
    // A command for Control mode on a board in Config mode: switched first,
    // the switch's reply waited for; then one for Config mode switches back.
    PendingReply p = boardA.Start(Plain(modelq::Command::MotorStop));
    EXPECT_EQ(a.Mode(), static_cast<std::uint8_t>(Mode::Control));
    PendingReply q = boardA.Start(Plain(modelq::Command::ConfigGet, 0));
    PendingReply r = boardA.Start(Plain(modelq::Command::UserConfigSave));
    EXPECT_EQ(a.Mode(), static_cast<std::uint8_t>(Mode::Config));
    p.Get();
    q.Get();
    r.Get();
}

}  // namespace
