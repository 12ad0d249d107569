// The board's rules in the client library, whatever call sends: the checks
// that refuse a request before anything is sent, the mode policy with its
// announcements, and the stop on close of a motor that any call started.
#include "modelq/Board.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "far_end.hpp"
#include "modelq/sim/VirtualBoard.hpp"

namespace {

using namespace std::chrono_literals;
using modelq::ArgumentError;
using modelq::Board;
using modelq::Command;
using modelq::ConfigParameterIndex;
using modelq::ControlParameterIndex;
using modelq::Mode;
using modelq::ModePolicy;
using modelq::ModeSwitch;
using modelq::Record;
using modelq::sim::VirtualBoard;

// The record is initialised first, and only then are Command and Index filled in. Callers add the
// value that belongs to the command afterwards.
Record RecordOf(Command command, std::uint8_t index = 0) {
    Record r;
    QfmtInitDataFormat(&r);
    r.Command = static_cast<std::uint8_t>(command);
    r.Index = index;
    return r;
}

// Builds a drive as a bare record for Request and Send, so that the tests can show the range check
// and the stop on close working without a call to Drive.
Record Motor(std::int32_t value) {
    Record r = RecordOf(Command::MotorControl);
    r.ControlValue = value;
    return r;
}

// Each test gets its own simulated board, which outlives the clients opened on it. What one Board
// leaves behind when it closes, such as a running motor, can therefore be read by the next one.
class RulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<VirtualBoard>();
        sim->Start();
    }
    Board Open(modelq::BoardOptions o = {}) {
        // The port is set here whatever the caller passed, so tests give only the options they are
        // about.
        o.port = sim->PortName();
        return Board(std::move(o));
    }
    // The output as a board opened afterwards reads it.
    std::int64_t Output() { return Open().ReadControl(ControlParameterIndex::Output); }
    // Counts what reached the simulated board, questions included. Equal counts before and after a
    // call show that the library sent nothing at all, not merely no command.
    std::uint64_t Frames() const { return sim->Counters().FramesReceived; }
    std::unique_ptr<VirtualBoard> sim;
};

TEST_F(RulesTest, EveryWayInRefusesWhatTheBoardMustNotGetAndSendsNothing) {
    Board board = Open();
    // What the checks need to know of the board, asked once and kept: its
    // ControlMethod (the drive range) and its mode.
    EXPECT_EQ(board.DriveLimits().max, 1000);
    board.SetMode(Mode::Control);
    // The count is taken after the range and the mode are known, so any later frame would come
    // from a call that should have been refused.
    const std::uint64_t before = Frames();

    Record badMode = RecordOf(Command::ModeSet);
    // 0x42 is 66 in decimal, which is how the messages below name it.
    badMode.Mode = 0x42;
    Record noCode = RecordOf(Command::ConfigSet, static_cast<std::uint8_t>(ConfigParameterIndex::ControlMethod));
    noCode.Config.ControlMethod = 9;
    // Indexes 0 to 5 are the control values, so 6 is the first one beyond them. The mask 0x40 in
    // the last case is the same limit in bits: it is 64, and the highest mask is 63.
    Record replyStartIndex = RecordOf(Command::ReplyStart, 6);
    replyStartIndex.ReplyStart = 1;
    Record replyStartValue = RecordOf(Command::ReplyStart, 1);
    replyStartValue.ReplyStart = 2;
    Record stopValue = RecordOf(Command::MotorStop);
    stopValue.MotorStop = 2;
    const Record testIndex = RecordOf(Command::Test, 2);
    // Bit 0x80 marks a reply, so 0x86 is the reply to request 0x06 and cannot be sent as a
    // request.
    const Record reply = RecordOf(static_cast<Command>(0x86));
    const Record nothing = RecordOf(Command::None);
    const struct {
        const char* what;
        std::function<void(Board&)> call;
        const char* said;
    } cases[] = {
        {"Drive beyond full duty", [](Board& b) { b.Drive(5000); },
         "drive value 5000 is out of range for ControlMethod OpenLoop: -1000 to 1000 (0.1 %)"},
        {"Drive far below", [](Board& b) { b.Drive(-30000); }, "drive value -30000 is out of range"},
        {"Drive at the end of the field", [](Board& b) { b.Drive(INT32_MAX); }, "drive value 2147483647 is out"},
        {"Request of a drive", [](Board& b) { b.Request(Motor(1001)); }, "drive value 1001 is out of range"},
        {"Send of a drive", [](Board& b) { b.Send(Motor(-1001)); }, "drive value -1001 is out of range"},
        {"SetMode of no mode", [](Board& b) { b.SetMode(static_cast<Mode>(0x42)); },
         "mode 66 cannot be chosen: one of 1 Reset, 2 Config, 3 Control"},
        {"SetMode of a mode only the board enters", [](Board& b) { b.SetMode(Mode::BusOff); },
         "mode 4 (BusOff) cannot be chosen"},
        {"Request of ModeSet", [&](Board& b) { b.Request(badMode); }, "mode 66 cannot be chosen"},
        {"WriteParameter of no code", [](Board& b) { b.WriteParameter("ControlMethod", 9); },
         "9 is no code of ControlMethod: one of 0 OpenLoop, 1 Current, 2 Velocity, 3 Position"},
        {"WriteParameter beyond the field", [](Board& b) { b.WriteParameter("Frequency", 65536); },
         "65536 is out of range for Frequency (0 to 65535, 2-byte field)"},
        {"WriteParameterRaw beyond the field",
         [](Board& b) { b.WriteParameterRaw(modelq::ParameterOf(ConfigParameterIndex::ZeroState), 256); },
         "256 is out of range for ZeroState"},
        {"Request of ConfigSet of no code", [&](Board& b) { b.Request(noCode); }, "9 is no code of ControlMethod"},
        {"Send of ConfigSet of no code", [&](Board& b) { b.Send(noCode); }, "9 is no code of ControlMethod"},
        {"ReplyStart of no control value", [&](Board& b) { b.Request(replyStartIndex); }, "6"},
        {"ReplyStart of neither 0 nor 1", [&](Board& b) { b.Request(replyStartValue); },
         "ReplyStart takes 0 (stop) or 1 (start), not 2"},
        {"MotorStop of neither 0 nor 1", [&](Board& b) { b.Send(stopValue); },
         "MotorStop takes 0 (run free) or 1 (brake), not 2"},
        {"Test of an unknown index", [&](Board& b) { b.Request(testIndex); }, "Test"},
        {"a reply handed over as a request", [&](Board& b) { b.Request(reply); }, "is a reply"},
        {"a record that does not encode", [&](Board& b) { b.Request(nothing); }, "does not encode"},
        {"periodic replies beyond the control values",
         [](Board& b) { b.StartPeriodic(modelq::ControlValues::FromMask(0x40)); }, "within 63"},
    };
    // The cases share one board, which also shows that a refusal leaves it usable for the next
    // call. Only a part of each message is compared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call(board);
            ADD_FAILURE() << "not refused";
        } catch (const ArgumentError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
    }
    // One comparison covers all cases above. It has to come before ReadControl, which sends a
    // frame of its own.
    EXPECT_EQ(Frames(), before);
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 0);

    // The raw path takes a code of no list; this board refuses it, and the
    // refusal names the parameter and the value.
    try {
        // The value 9 fits the field, so the check that stopped 256 for ZeroState lets it through,
        // and the answer comes from the board as a BoardError instead of an ArgumentError.
        board.WriteParameterRaw(modelq::ParameterOf(ConfigParameterIndex::ControlMethod), 9);
        FAIL() << "the board took 9";
    } catch (const modelq::BoardError& e) {
        EXPECT_EQ(e.Detail(), "ControlMethod = 9");
        EXPECT_NE(std::string(e.what()).find("refused ConfigSet (0x12) of ControlMethod = 9 with error 0x90"),
                  std::string::npos)
            << e.what();
    }
}

// Follows the kept drive range through its life: read from the board, replaced when ControlMethod
// is written, and dropped when the defaults are loaded.
TEST_F(RulesTest, TheDriveRangeIsThatOfTheBoardsControlMethod) {
    Board board = Open();
    EXPECT_THROW(board.Drive(5000), ArgumentError);
    // Known from the reply of the change, without a read of its own.
    board.WriteParameter("ControlMethod", static_cast<int>(modelq::ControlMethod::Velocity));
    // Counted after the write, so that the comparison below covers DriveLimits alone.
    const std::uint64_t before = Frames();
    const modelq::DriveRange range = board.DriveLimits();
    EXPECT_EQ(Frames(), before);
    EXPECT_EQ(range.method, modelq::ControlMethod::Velocity);
    EXPECT_EQ(range.shownUnit, "rpm");
    EXPECT_EQ(range.max, 3000);
    EXPECT_EQ(board.Drive(2000), 2000);  // beyond OpenLoop's range, within the speed's: the target as taken
    // The limit has moved from 1000 to 3000 and has not gone away: 2000 passes, 5000 is still too
    // much.
    EXPECT_THROW(board.Drive(5000), ArgumentError);
    // Loading the defaults forgets it: read anew, OpenLoop again.
    board.LoadDefaults();
    // 5000 is beyond both ranges, so this refusal alone does not tell which one applied; the
    // method read next does.
    EXPECT_THROW(board.Drive(5000), ArgumentError);
    EXPECT_EQ(board.DriveLimits().method, modelq::ControlMethod::OpenLoop);
}

// Walks one board through switches in both directions and counts the announcements after each
// step, so that a missing or a surplus one shows up where it arises.
TEST_F(RulesTest, TheLibrarySwitchesToTheModeACommandNeedsAndSaysSo) {
    // Declared before the board, whose callback writes to it, so that it is destroyed after the
    // board.
    std::vector<ModeSwitch> said;
    Board board = Open({.onModeSwitch = [&](const ModeSwitch& s) { said.push_back(s); }});
    EXPECT_EQ(board.Drive(300), 300);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].from, Mode::Config);
    EXPECT_EQ(said[0].to, Mode::Control);
    EXPECT_EQ(said[0].command, Command::MotorControl);
    // Entering Control mode stops nothing; only the way out of it does, as the second announcement
    // shows.
    EXPECT_FALSE(said[0].stopsMotor);
    EXPECT_EQ(said[0].message, "switched the board from Config to Control mode for MotorControl (Drive motor)");

    // A setting leaves Control mode, which stops the motor: said so.
    EXPECT_EQ(board.WriteParameter("Frequency", 15000), 15000);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_TRUE(said[1].stopsMotor);
    EXPECT_EQ(said[1].message,
              "switched the board from Control to Config mode for ConfigSet (Change setting); leaving Control mode "
              "stops the motor");
    // The drive of 300 above was never taken back by the caller, so the 0 is the effect of leaving
    // Control mode.
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 0);

    // A mode the caller sets is no switch of the library's.
    board.SetMode(Mode::Control);
    EXPECT_EQ(said.size(), 2u);
    // A new period is a setting and the replies need Control mode: both switched, both said.
    board.StartPeriodic({ControlParameterIndex::Output}, 5);
    ASSERT_EQ(said.size(), 4u);
    // The board was in Control mode, so the period first takes it to Config, and ReplyStart then
    // brings it back. That makes two announcements, and the board ends in Control mode.
    EXPECT_EQ(said[2].command, Command::ConfigSet);
    EXPECT_EQ(said[3].command, Command::ReplyStart);
    EXPECT_EQ(board.ReadMode(), Mode::Control);
    board.StopPeriodic();
    // The motor stands outside Control mode: a stop there sends nothing.
    board.SetMode(Mode::Config);
    const std::uint64_t before = Frames();
    // False means that there was nothing to stop. The mode is still asked for, since another
    // program may have changed it, and that question is the one frame counted below.
    EXPECT_FALSE(board.Stop());
    EXPECT_EQ(Frames(), before + 1);  // the mode, asked anew
    EXPECT_EQ(said.size(), 4u);
}

// Under this policy a command in the wrong mode is the caller's error. It is tried in both
// directions, a drive in Config mode and a loading of defaults in Control mode.
TEST_F(RulesTest, TheRefusePolicyNamesTheModeToChooseAndSendsNothing) {
    std::vector<ModeSwitch> said;
    Board board =
        Open({.modePolicy = ModePolicy::Refuse, .onModeSwitch = [&](const ModeSwitch& s) { said.push_back(s); }});
    // These questions and the one for the mode go out before the count is taken, so that they
    // cannot blur it.
    board.DriveLimits();
    board.AnswersMotorCommands();
    EXPECT_EQ(board.ReadMode(), Mode::Config);
    const std::uint64_t before = Frames();
    try {
        board.Drive(300);
        FAIL() << "not refused";
    } catch (const ArgumentError& e) {
        // The whole text is compared, because the caller depends on it to learn which mode to set.
        EXPECT_STREQ(e.what(),
                     "MotorControl (Drive motor) needs Control mode; the board is in Config mode: set the mode to "
                     "Control first");
    }
    board.SetMode(Mode::Control);
    EXPECT_EQ(board.Drive(300), 300);
    try {
        board.LoadDefaults();
        FAIL() << "not refused";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(),
                     "DefaultLoad (Load default settings) needs Config mode; the board is in Control mode: set the "
                     "mode to Config first (leaving Control mode stops the motor)");
    }
    // SetMode and the accepted Drive make one frame each; the refused Drive and the refused
    // LoadDefaults add none. The count comes before ReadControl, which would raise it.
    EXPECT_EQ(Frames(), before + 2);  // the mode and the drive the caller asked for
    EXPECT_TRUE(said.empty());
    // The refused LoadDefaults left the motor running at 300.
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 300);
    // The policy can be changed on an open board. The call refused a moment ago now goes through,
    // with the first and only announcement of this test.
    board.SetModePolicy(ModePolicy::Switch);
    board.LoadDefaults();
    EXPECT_EQ(said.size(), 1u);
}

TEST_F(RulesTest, ClosingStopsAMotorThatAnyCallStarted) {
    // Lives outside the loop so that it can outlast the board that made it; one case needs a
    // subscription still alive when its board closes.
    std::optional<modelq::Subscription> subscription;
    const struct {
        const char* what;
        std::function<void(Board&)> start;
    } cases[] = {
        {"Drive", [](Board& b) { b.Drive(300); }},
        {"Request", [](Board& b) { b.Request(Motor(300)); }},
        {"Send", [](Board& b) { b.Send(Motor(300)); }},
        {"a step: drives in a row",
         [](Board& b) {
             // The 0 in the middle is a stand of the motor, after which the drive goes on. The row
             // ends at 300, the value waited for below.
             for (int v : {100, 300, 0, 300}) b.Drive(v);
         }},
        {"with a subscription alive at close",
         [&](Board& b) {
             subscription = b.Subscribe({});
             b.StartPeriodic({ControlParameterIndex::Output}, 1);
             b.Drive(300);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The end of this block destroys the board, and that is the close under test.
            Board board = Open();
            c.start(board);
            const auto t0 = std::chrono::steady_clock::now();  // a Send's drive lands meanwhile
            // The wait ends after a second at the latest, so a drive that never arrives fails the
            // check below instead of hanging the test.
            while (board.ReadControl(ControlParameterIndex::Output) != 300 &&
                   std::chrono::steady_clock::now() - t0 < 1s)
                std::this_thread::sleep_for(1ms);
            EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 300);
        }
        // This opens a board of its own only to read. That board drives nothing, so its closing
        // leaves the output alone and the 0 comes from the board before it.
        EXPECT_EQ(Output(), 0);
        const std::uint64_t periodic = sim->Counters().PeriodicSent;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(sim->Counters().PeriodicSent, periodic);  // silent: the replies were stopped too
        // Released only after the checks, so that the subscription was alive throughout the close.
        subscription.reset();
    }
    {
        Board board = Open();
        board.Request(Motor(400));
        board.KeepMotorRunningOnClose();
    }
    // The motor runs on after two closes: that of the board told to keep it running, and that of
    // the board opened for this reading, which never drove.
    EXPECT_EQ(Output(), 400);
    // StopIfDriven: the stop of closing, with the board left open; nothing
    // for a board that did not drive, or was told to keep the motor running.
    {
        Board board = Open();
        // The motor runs at 400, but an earlier board started it. What counts is whether this
        // board drove.
        EXPECT_FALSE(board.StopIfDriven());
        EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 400);
        board.Drive(300);
        board.KeepMotorRunningOnClose();
        EXPECT_FALSE(board.StopIfDriven());
        EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 300);
        // Passing false takes the wish back. The drive of 300 is still remembered, so the next
        // StopIfDriven does stop the motor.
        board.KeepMotorRunningOnClose(false);
        EXPECT_TRUE(board.StopIfDriven());
        EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 0);
        EXPECT_EQ(board.ReadMode(), Mode::Control);  // still open, still in Control mode
    }
}

// A board whose mode another program changed: the library learns it from the
// board's refusal, asks anew once and retries with the policy applied.
TEST(RulesLine, ARequestRefusedForItsModeIsRetriedOnceAfterTheModeIsReadAnew) {
    // Mode 3 is Control and 2 is Config. The responder and the test body both use this variable,
    // hence the atomic, and the mutex for the list of commands.
    std::atomic<int> mode{3};
    std::mutex mutex;
    std::vector<std::uint8_t> received;
    farend::FarEnd end({.respond = [&](std::uint8_t id, const QFMT_PARA_DATA_FORMAT& request) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back(request.Command);
        }
        QFMT_PARA_DATA_FORMAT reply = request;
        reply.Command = static_cast<std::uint8_t>(request.Command | 0x80);
        // A ModeSet takes effect before the reply's Mode is filled in, so the reply already
        // carries the new mode.
        if (request.Command == static_cast<std::uint8_t>(Command::ModeSet)) mode = request.Mode;
        reply.Mode = static_cast<std::uint8_t>(mode.load());
        // Outside Control mode a drive gets the error reply 0xFF with ModeRun, which is how the
        // library finds out that its kept mode is stale.
        if (request.Command == static_cast<std::uint8_t>(Command::MotorControl) && mode != 3) {
            reply.Command = 0xFF;
            reply.Error = static_cast<std::uint8_t>(modelq::ErrorCode::ModeRun);
        }
        return farend::Frame(id, reply);
    }});
    std::vector<ModeSwitch> said;
    Board board({.port = end.PortName(), .onModeSwitch = [&](const ModeSwitch& s) { said.push_back(s); }});
    // Asked beforehand and then cleared from the list, so that only the traffic of the one Drive
    // is compared below.
    board.DriveLimits();
    board.AnswersMotorCommands();
    EXPECT_EQ(board.ReadMode(), Mode::Control);
    {
        std::lock_guard<std::mutex> lock(mutex);
        received.clear();
    }
    mode = 2;  // another program set Config mode
    EXPECT_EQ(board.Drive(100), 100);
    // Declared last and so released first, before the board closes. Closing after a drive sends a
    // stop, and the responder needs this mutex to answer it.
    std::lock_guard<std::mutex> lock(mutex);
    // The drive 0x21 is refused, 0x06 asks for the mode and gets 2, 0x07 sets Control, and 0x21
    // goes out again and is accepted.
    EXPECT_EQ(received, (std::vector<std::uint8_t>{0x21, 0x06, 0x07, 0x21}));
    ASSERT_EQ(said.size(), 1u);
    // The announcement names the mode just read anew, Config, and not the Control mode the library
    // had kept.
    EXPECT_EQ(said[0].from, Mode::Config);
    EXPECT_EQ(said[0].to, Mode::Control);
}

}  // namespace
