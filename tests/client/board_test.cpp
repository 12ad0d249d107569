// Boards against the virtual board and scripted far ends over pseudo-terminals.
#include "modelq/Board.hpp"

#include <Orvane/Kinetrix/ModelQ/AccessControl.hpp>
#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <sys/time.h>

#include <qacs.h>

#include "far_end.hpp"
#include "modelq/sim/VirtualBoard.hpp"

namespace {

namespace mq = Orvane::Kinetrix::ModelQ;
using namespace std::chrono_literals;
using modelq::Board;
using modelq::sim::VirtualBoard;
using Ms = std::chrono::milliseconds;
using modelq::Command;
using modelq::ControlParameterIndex;
using modelq::ControlValues;
using modelq::Mode;

// Whole milliseconds, cut down: 99.9 ms counts as 99, so a lower bound checked with this is
// strict. The steady clock keeps a change of the system time out of the measurement.
Ms Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
}

// Each test gets a fresh virtual board and opens one or more Board objects on its port. What a
// Board sets, such as the mode, stays in the virtual board after that Board is gone, and a later
// one finds it there.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        modelq::sim::BoardOptions o;
        o.SerialNumber = "A123";
        o.TypeName = "TQ42";
        o.FirmwareVersion = 0x020507;
        sim = std::make_unique<VirtualBoard>(o);
        sim->Start();
    }
    Board Open(Ms timeout = 500ms) { return Board({.port = sim->PortName(), .timeout = timeout}); }
    std::unique_ptr<VirtualBoard> sim;
};

TEST_F(BoardTest, ReadsProductModeErrorAndParameters) {
    Board board = Open();
    const modelq::ProductInfo info = board.ReadProductInfo();
    EXPECT_EQ(info.typeName, "TQ42");
    EXPECT_EQ(info.serialNumber, "A123");
    EXPECT_EQ(info.firmwareText, "2.5.7");
    EXPECT_EQ(info.hardwareText, "1.0.0");
    EXPECT_EQ(board.ReadMode(), Mode::Config);
    EXPECT_EQ(board.ReadError(), modelq::ErrorCode::Null);

    EXPECT_EQ(board.ReadParameter("Frequency"), 20000);
    EXPECT_EQ(board.WriteParameter("frequency", 15000), 15000);
    EXPECT_EQ(board.ReadParameter("0x20"), 15000);
    EXPECT_EQ(board.WriteParameter("NegativeMax", -300), -300);           // signed 16 bits
    EXPECT_EQ(board.WriteParameter("MasterID", 0xFFFFFFFF), 0xFFFFFFFF);  // unsigned 32 bits
    const QFMT_PARA_CONFIG_PARAM all = board.ReadConfig();
    EXPECT_EQ(all.Frequency, 15000);
    EXPECT_EQ(all.NegativeMax, -300);
    EXPECT_EQ(all.ReplyPeriod, 1000);
    EXPECT_EQ(all.MasterBaudRate, 115200u);
    const std::vector<std::uint8_t> bytes = {1, 0x7F, 0xFF};
    EXPECT_EQ(board.Echo(bytes), bytes);
    EXPECT_EQ(board.Blink(-250), -250);
}

// By the path that modelq-sim prints ("on /dev/pts/N"), as a user copies it:
// the board's port is its name, and that name is the same port, held.
TEST_F(BoardTest, OpensByTheDevicePathTheVirtualBoardPrints) {
    const std::string path = sim->DevicePath();
    ASSERT_EQ(path, "/dev/" + sim->PortName());
    Board board({.port = path});
    EXPECT_EQ(board.Port(), sim->PortName());
    EXPECT_EQ(board.ReadProductInfo().serialNumber, "A123");
    try {
        Board({.port = sim->PortName()});
        ADD_FAILURE() << "opened twice";
    } catch (const modelq::PortError& e) {
        EXPECT_EQ(e.Why(), modelq::PortError::Reason::Busy) << e.what();
    }
}

TEST_F(BoardTest, BadInputIsRefusedBeforeAnythingIsSent) {
    Board board = Open();
    const std::uint64_t before = sim->Counters().FramesReceived;
    EXPECT_THROW(board.WriteParameter("Frequency", 65536), modelq::ArgumentError);
    EXPECT_THROW(board.WriteParameter("PositiveMax", -32769), modelq::ArgumentError);
    EXPECT_THROW(board.WriteParameter("Bogus", 1), modelq::ArgumentError);
    EXPECT_THROW(board.ReadParameter("0x03"), modelq::ArgumentError);  // an index between the groups
    EXPECT_THROW(board.ReadControl(static_cast<ControlParameterIndex>(6)), modelq::ArgumentError);
    const std::vector<std::uint8_t> seven(7, 0);
    EXPECT_THROW(board.Echo(seven), modelq::ArgumentError);
    EXPECT_THROW(board.StartPeriodic(ControlValues::FromMask(0x40)), modelq::ArgumentError);
    modelq::Record none;
    QfmtInitDataFormat(&none);  // command 0 does not encode
    EXPECT_THROW(board.Request(none), modelq::ArgumentError);
    EXPECT_EQ(sim->Counters().FramesReceived, before);
    EXPECT_THROW(Board({}), modelq::ArgumentError);
    EXPECT_THROW(Board({.port = "pts/0", .bridge = "A1"}), modelq::ArgumentError);
    EXPECT_THROW(Board({.port = "../etc"}), modelq::ArgumentError);
}

TEST_F(BoardTest, ErrorReplyCarriesCodeNameAndBothTexts) {
    Board board = Open();
    try {
        board.LoadUserConfig();  // nothing saved yet
        FAIL() << "no error reply";
    } catch (const modelq::BoardError& e) {
        EXPECT_EQ(e.Request(), Command::UserConfigLoad);
        EXPECT_EQ(e.Code(), modelq::ErrorCode::ConfigUser);
        EXPECT_EQ(e.Name(), "ConfigUser");
        EXPECT_EQ(e.Japanese(), "ユーザーの設定データが保存されていません。");
        EXPECT_EQ(e.English(), "No user settings stored");
        EXPECT_NE(std::string(e.what()).find("UserConfigLoad (0x13)"), std::string::npos) << e.what();
    }
    // The conversation goes on.
    EXPECT_EQ(board.ReadMode(), Mode::Config);
}

TEST_F(BoardTest, SilentBoardTimesOutAndTheNextRequestIsAnsweredAgain) {
    Board board = Open();
    sim->SetSilent(true);
    const auto t0 = std::chrono::steady_clock::now();
    try {
        board.ReadMode({.timeout = 100ms});
        FAIL() << "no time-out";
    } catch (const modelq::TimeoutError& e) {
        EXPECT_EQ(e.Request(), Command::ModeGet);
        EXPECT_EQ(e.Timeout(), 100ms);
        EXPECT_EQ(e.Port(), sim->PortName());
    }
    EXPECT_GE(Since(t0), 100ms);
    EXPECT_LT(Since(t0), 300ms);
    sim->SetSilent(false);
    EXPECT_EQ(board.ReadMode(), Mode::Config);
    EXPECT_EQ(board.Stats().timeouts, 1u);
}

TEST_F(BoardTest, MotorCommandsWithoutRepliesInTheSilentReplyModes) {
    Board board = Open();
    board.WriteParameter("ReplyMode", static_cast<int>(modelq::ControlReply::GetOnly));
    board.SetMode(Mode::Control);
    EXPECT_FALSE(board.AnswersMotorCommands());
    EXPECT_EQ(board.Drive(300), std::nullopt);
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 300);
    board.Stop(true);
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::State), static_cast<int>(modelq::ControlState::MotorBrake));
    EXPECT_EQ(board.Stats().timeouts, 0u);
}

TEST_F(BoardTest, PeriodicRepliesBecomeSamplesWithoutLoss) {
    Board board = Open();
    const modelq::LineLoad load = board.StartPeriodic(modelq::kAllControlValues, 2);
    EXPECT_EQ(board.ReadMode(), Mode::Control);  // switched to start the replies
    EXPECT_EQ(load.periodMs, 2);
    EXPECT_EQ(load.bytesPerPeriod, 51u);
    EXPECT_TRUE(load.warning.empty()) << load.warning;  // a pseudo-terminal has no rate
    board.Drive(200);
    // Periods that came while the replies were being started, carrying fewer
    // values, were dropped and counted: the first sample has all.
    const std::optional<modelq::Sample> first = board.WaitSample(1s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->present, modelq::kAllControlValues);
    EXPECT_EQ(first->sequence, 1u);
    std::uint64_t last = first->sequence;
    for (int i = 0; i < 50; ++i) {
        const auto s = board.WaitSample(1s);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->present, modelq::kAllControlValues);
        EXPECT_GT(s->sequence, last);
        last = s->sequence;
    }
    const auto s = board.WaitSample(1s);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->values.Output, 200);
    // A request in between takes its own reply, not a periodic one.
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 200);
    board.StopPeriodic();
    EXPECT_TRUE(board.PeriodicValues().Empty());
    std::this_thread::sleep_for(30ms);
    const modelq::Counters c = board.Stats();
    EXPECT_EQ(c.periodicFrames, sim->Counters().PeriodicSent);
    EXPECT_EQ(c.samplesDropped, 0u);
    EXPECT_EQ(c.otherFrames, 0u);
}

TEST_F(BoardTest, ZeroTimeWaitsTakeEverySampleThatArrivedWhileNobodyWaited) {
    Board board = Open();
    board.StartPeriodic({ControlParameterIndex::Output}, 1);
    // Nobody reads for a second: the replies wait in the line's buffer and
    // in the board's own queue.
    std::this_thread::sleep_for(1s);
    const std::uint64_t waiting = sim->Counters().PeriodicSent;
    EXPECT_TRUE(board.WaitSample(0ms).has_value());  // no time left, and still the oldest comes
    // Each zero-time wait takes, in one go, what the line held when it began;
    // meanwhile the board's queue refills the line.
    std::vector<modelq::Sample> got;
    std::size_t n = 1, waits = 0;
    for (std::size_t more; (more = board.WaitSamples(got, SIZE_MAX, 0ms)) > 0; ++waits) n += more;
    EXPECT_GE(n, waiting * 9 / 10) << "of " << waiting << " in " << waits << " waits";
    EXPECT_GT(waiting, 500u);  // most of the second's periods, on a loaded machine too
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i].sequence, got[i - 1].sequence + 1);
    board.StopPeriodic();
    while (board.WaitSamples(got, SIZE_MAX, 0ms) > 0) {
    }
    const modelq::Counters c = board.Stats();
    EXPECT_EQ(c.periodicFrames, sim->Counters().PeriodicSent);
    EXPECT_EQ(c.samples, c.periodicFrames);  // one value: every frame is a whole period
    EXPECT_EQ(c.samplesDropped + c.partialPeriods + sim->Counters().PeriodicDropped, 0u);
}

TEST_F(BoardTest, SubscriptionHandsOverSamplesAndStopsAtOnce) {
    Board board = Open();
    std::atomic<int> samples{0};
    modelq::Subscription sub = board.Subscribe({.sample = [&](const modelq::Sample& s) {
        if (s.Has(ControlParameterIndex::Absolute)) ++samples;
    }});
    board.StartPeriodic({ControlParameterIndex::Absolute}, 1);  // the absolute count alone, every millisecond
    const auto t0 = std::chrono::steady_clock::now();
    while (samples < 100 && Since(t0) < 5s) std::this_thread::sleep_for(5ms);
    EXPECT_GE(samples.load(), 100);
    // Requests from this thread while the subscription's thread reads.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(board.ReadMode(), Mode::Control);
    const auto t1 = std::chrono::steady_clock::now();
    sub.Stop();
    EXPECT_LT(Since(t1), 50ms);
    EXPECT_FALSE(sub.Active());
}

TEST_F(BoardTest, ASubscriptionStoppedByItsOwnListenerMayGoAtOnce) {
    Board board = Open();
    modelq::Subscription sub;
    std::atomic<bool> stopped{false};
    sub = board.Subscribe({.sample = [&](const modelq::Sample&) {
        if (stopped.load()) return;
        sub.Stop();  // from the subscription's own thread
        stopped.store(true);
        std::this_thread::sleep_for(50ms);  // still in the listener when the owner lets go
    }});
    board.StartPeriodic({ControlParameterIndex::Absolute}, 1);
    const auto t0 = std::chrono::steady_clock::now();
    while (!stopped.load() && Since(t0) < 5s) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(stopped.load());
    sub = modelq::Subscription();        // its state goes while its thread still runs
    std::this_thread::sleep_for(100ms);  // the thread ends meanwhile, touching nothing of it
    board.StopPeriodic();
}

TEST_F(BoardTest, CancellingEndsAWaitAtOnceAndOnlyThatWait) {
    Board board = Open();
    sim->SetSilent(true);
    // The first waits for samples (and reads the line); the second, a request, waits behind it.
    std::stop_source streamStop, requestStop;
    std::atomic<bool> streamEnded{false};
    std::thread stream([&] {
        try {
            board.WaitSample(10s, streamStop.get_token());
        } catch (const modelq::Cancelled&) {
        }
        streamEnded = true;
    });
    // Gives the stream thread time to start its wait first, which makes it the one reading the
    // line.
    std::this_thread::sleep_for(50ms);
    // A thread of its own, as ReadMode blocks this one. The request is cancelled about 50 ms in,
    // and the bound below adds 50 ms of slack, far from the 10 s time-out.
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        requestStop.request_stop();
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(board.ReadMode({.timeout = 10s, .stop = requestStop.get_token()}), modelq::Cancelled);
    EXPECT_LT(Since(t0), 50ms + 10ms + 40ms);
    canceller.join();
    EXPECT_FALSE(streamEnded.load());
    t0 = std::chrono::steady_clock::now();
    streamStop.request_stop();
    stream.join();
    EXPECT_LT(Since(t0), 10ms + 40ms);
}

// A signal handler gets no argument of the caller's choosing, so it finds its board through this
// pointer. It must be set before the handler is installed and stay valid until the previous
// handler is back.
Board* g_interruptee = nullptr;
// Runs in signal context, where locking or allocating could deadlock, so Interrupt has to keep to
// what a signal handler may do.
void InterruptFromSignal(int) { g_interruptee->Interrupt(); }

TEST_F(BoardTest, InterruptFromASignalHandlerEndsTheWaitUntilCleared) {
    Board board = Open();
    sim->SetSilent(true);
    g_interruptee = &board;
    struct sigaction action {};
    action.sa_handler = InterruptFromSignal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer{};
    timer.it_value.tv_usec = 100 * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(board.WaitSample(10s), modelq::Cancelled);
    EXPECT_LT(Since(t0), 100ms + 50ms);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_TRUE(board.Interrupted());
    EXPECT_THROW(board.ReadMode(), modelq::Cancelled);  // refused before sending
    board.ClearInterrupt();
    sim->SetSilent(false);
    EXPECT_EQ(board.ReadMode(), Mode::Config);
}

// Cancels aimed at a board that has closed (an Interrupt that read its slot
// just before) reach the board that has the slot now: they wake its waits,
// which go on to their own ends, and its requests are answered as usual.
TEST_F(BoardTest, CancelsMeantForAClosedBoardLeaveTheNextBoardOfItsSlotWorking) {
    const auto OpenSlot = [] {
        for (std::int32_t i = 0; i < 256; ++i)
            if (QacsIsOpen(i)) return i;
        return -1;
    };
    std::int32_t slot = -1;
    {
        Board first = Open();
        slot = OpenSlot();
    }
    ASSERT_GE(slot, 0);
    Board next = Open();
    ASSERT_EQ(OpenSlot(), slot);
    std::atomic<bool> done{false};
    std::thread late([&] {
        while (!done) {
            QacsCancelWait(slot);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (std::uint8_t i = 0; i < 50; ++i) {
        const std::vector<std::uint8_t> bytes = {i, static_cast<std::uint8_t>(~i)};
        EXPECT_EQ(next.Echo(bytes), bytes);
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(next.WaitSample(100ms));  // woken again and again, it waits its 100 ms
    EXPECT_GE(Since(t0), 100ms);
    done = true;
    late.join();
}

TEST_F(BoardTest, TwoBoardsFromFourThreadsAtOnce) {
    VirtualBoard other;
    other.Start();
    Board a = Open();
    Board b({.port = other.PortName()});
    a.StartPeriodic(modelq::kAllControlValues, 1);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> samples{0};
    // Each WaitSamples call is limited to 100 ms even when no samples come, so the loop gets to
    // see done and the thread can be joined.
    std::thread stream([&] {
        std::vector<modelq::Sample> batch;
        while (!done) samples += a.WaitSamples(batch, 64, 100ms);
    });
    auto requests = [](Board& board, std::uint8_t seed) {
        for (int i = 0; i < 200; ++i) {
            // The seed marks the thread and i the round: if the two threads sharing b got each
            // other's replies, {2, 5} would come back as {3, 5} and fail. i stops at 199, which
            // fits in a byte.
            const std::vector<std::uint8_t> bytes = {seed, static_cast<std::uint8_t>(i)};
            ASSERT_EQ(board.Echo(bytes), bytes);
        }
    };
    std::thread t1(requests, std::ref(a), std::uint8_t{1});
    std::thread t2(requests, std::ref(b), std::uint8_t{2});
    std::thread t3(requests, std::ref(b), std::uint8_t{3});
    t1.join();
    t2.join();
    t3.join();
    done = true;
    stream.join();
    EXPECT_GT(samples.load(), 0u);
    // Each reply went to its request: 200 echoes and the ten requests that
    // started the replies (ReplyPeriod read and set, mode read and set, six starts).
    const modelq::Counters c = a.Stats();
    EXPECT_EQ(c.replies, 210u);
    EXPECT_EQ(c.lateReplies + c.otherFrames + c.timeouts, 0u);
    EXPECT_EQ(b.Stats().replies, 400u);
}

TEST(BoardLine, HangUpMidRequestFailsAtOnceAndLeavesThePortUnusable) {
    farend::FarEnd end({.hangUpOnRequest = true});
    // Five seconds, so that a failure within one second comes from noticing the hang-up and not
    // from the time-out.
    Board board({.port = end.PortName(), .timeout = 5s});
    const auto t0 = std::chrono::steady_clock::now();
    try {
        board.ReadMode();
        FAIL() << "no failure";
    } catch (const modelq::PortError& e) {
        EXPECT_EQ(e.Why(), modelq::PortError::Reason::HungUp) << e.what();
        EXPECT_EQ(e.Code(), -11);
    }
    EXPECT_LT(Since(t0), 1s);
    EXPECT_FALSE(board.Connected());
    EXPECT_THROW(board.ReadMode(), modelq::PortError);
}

TEST(BoardLine, FramesNoRequestWaitedForAreQueuedOrCounted) {
    farend::FarEnd end({.answer = true});
    Board board({.port = end.PortName()});
    std::vector<modelq::FrameEvent> events;
    std::mutex mutex;
    board.SetFrameHook([&](const modelq::FrameEvent& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    });
    modelq::Record r;
    QfmtInitDataFormat(&r);
    r.Command = 0xFF;
    r.Error = 0x25;  // an error reply the board sends by itself
    end.Send(farend::Frame(0, r));
    r.Command = 0x86;  // a mode reply nobody asked for
    end.Send(farend::Frame(7, r));
    end.Send({0x02, 0x07, 0x01, 0x06, 0x00});  // a wrong checksum
    const auto error = board.WaitBoardError(1s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, modelq::ErrorCode::UsartTimeout);
    EXPECT_EQ(error->id, 0);
    EXPECT_EQ(board.ReadMode(), Mode::Control);
    const modelq::Counters c = board.Stats();
    EXPECT_EQ(c.boardErrors, 1u);
    EXPECT_EQ(c.otherFrames, 1u);
    EXPECT_EQ(c.badFrames, 1u);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(events.size(), 5u);  // three unasked, the request and its reply
    const modelq::FrameEvent* sent = nullptr;
    int refused = 0;
    for (const modelq::FrameEvent& e : events) {
        if (e.kind == modelq::FrameEvent::Kind::Sent) sent = &e;
        refused += e.kind == modelq::FrameEvent::Kind::Refused;
    }
    EXPECT_EQ(refused, 1);
    ASSERT_NE(sent, nullptr);
    EXPECT_NE(sent->id, 0);  // 0 is never a request's
    const std::vector<std::uint8_t> wire(sent->bytes.begin(), sent->bytes.begin() + sent->size);
    EXPECT_EQ(wire, (std::vector<std::uint8_t>{0x02, sent->id, 0x01, 0x06, static_cast<std::uint8_t>(sent->id + 7)}));
    const modelq::FrameEvent& reply = events.back();
    EXPECT_EQ(reply.kind, modelq::FrameEvent::Kind::Received);
    EXPECT_EQ(reply.id, sent->id);
    EXPECT_EQ(reply.data.Command, 0x86);
}

// An echo reply one byte short whose checksum still holds (a length byte
// broken on the way): refused like a malformed frame, and the echo of the
// right length after it is the reply.
TEST(BoardLine, AnEchoOfAnotherLengthIsNoReply) {
    std::atomic<bool> whole{true};
    farend::FarEnd end({.respond = [&](std::uint8_t id, const QFMT_PARA_DATA_FORMAT& request) {
        QFMT_PARA_DATA_FORMAT reply = request;
        reply.Command = static_cast<std::uint8_t>(request.Command | 0x80);
        QFMT_PARA_DATA_FORMAT shorter = reply;
        --shorter.Test.EchoCount;
        farend::Bytes out = farend::Frame(id, shorter);
        if (whole) {
            const farend::Bytes right = farend::Frame(id, reply);
            out.insert(out.end(), right.begin(), right.end());
        }
        return out;
    }});
    Board board({.port = end.PortName()});
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
    EXPECT_EQ(board.Echo(bytes), bytes);
    EXPECT_EQ(board.Stats().badFrames, 1u);
    whole = false;  // only the short one comes
    EXPECT_THROW(board.Echo(bytes, {.timeout = 100ms}), modelq::TimeoutError);
    EXPECT_EQ(board.Stats().badFrames, 2u);
    EXPECT_EQ(board.Stats().replies, 1u);
}

TEST(BoardLine, AnAccessControlResetsTheTableAndTheBoardsNeverTouchItsPort) {
    VirtualBoard s1, s2, s3;
    s1.Start();
    s2.Start();
    s3.Start();
    Board b1({.port = s1.PortName()});
    auto b2 = std::make_unique<Board>(modelq::BoardOptions{.port = s2.PortName()});
    EXPECT_EQ(b1.ReadMode(), Mode::Config);
    mq::AccessControl access;  // resets the process's port table
    access.Open(s3.PortName(), 115200);
    try {
        b1.ReadMode();
        FAIL() << "the board still used its slot";
    } catch (const modelq::PortError& e) {
        EXPECT_EQ(e.Why(), modelq::PortError::Reason::TableReset) << e.what();
    }
    b2.reset();  // closing it must not close the access control's port
    EXPECT_TRUE(access.IsOpen());
    const std::uint64_t before = s3.Counters().FramesReceived;
    access.WriteFormat().ID(1);
    access.WriteFormat().Data().Command(mq::CommandCodeList::ModeGet);
    access.Write();
    const auto t0 = std::chrono::steady_clock::now();
    while (s3.Counters().FramesReceived == before && Since(t0) < 1s) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(s3.Counters().FramesReceived, before + 1);
    EXPECT_EQ(s1.Counters().FramesReceived, 1u);
    access.Close();
}

TEST(BoardLine, ABoardAfterAnAccessControlLeavesItsPortAndItsTableAsTheyAre) {
    VirtualBoard s1, s2;
    s1.Start();
    s2.Start();
    auto access = std::make_unique<mq::AccessControl>();
    access->Open(s1.PortName(), 115200);
    Board board({.port = s2.PortName()});
    EXPECT_TRUE(access->IsOpen());
    access.reset();  // closes the access control's own port, not the board's
    EXPECT_EQ(board.ReadMode(), Mode::Config);
    EXPECT_EQ(s2.Counters().FramesReceived, 1u);
}

}  // namespace
