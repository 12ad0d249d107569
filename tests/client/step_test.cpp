// The step response of the client library on the virtual board: the samples
// on the step's own time, the drive checks and the mode policy before
// anything moves, the stop at the end, on a cancel and on close.
#include "modelq/Step.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "modelq/sim/VirtualBoard.hpp"

namespace {

using namespace std::chrono_literals;
using modelq::Board;
using modelq::Command;
using modelq::ConfigParameterIndex;
using modelq::ControlParameterIndex;
using modelq::Mode;
using modelq::StepResponse;
using modelq::sim::VirtualBoard;

class StepTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<VirtualBoard>();
        sim->Start();
    }
    Board Open(modelq::BoardOptions o = {}) {
        o.port = sim->PortName();
        return Board(std::move(o));
    }
    // The output as a board opened afterwards reads it.
    std::int64_t Output() { return Open().ReadControl(ControlParameterIndex::Output); }
    std::unique_ptr<VirtualBoard> sim;
};

// In OpenLoop the duty is applied at once and each period's replies show
// it: every sample before the step carries the start, every one from 0 on the target.
TEST_F(StepTest, SamplesBeforeTheStepCarryTheStartAndFromZeroOnTheTarget) {
    Board board = Open();
    board.WriteParameter(ConfigParameterIndex::ControlPeriod, 2);
    std::vector<std::uint64_t> seen;
    const StepResponse r = board.Step({.target = 600, .start = 200, .before = 20ms, .duration = 60ms,
                                       .onSample = [&](const modelq::Sample& s) { seen.push_back(s.sequence); }});
    EXPECT_EQ(r.method, modelq::ControlMethod::OpenLoop);
    EXPECT_EQ(r.periodMs, 2);  // one sample per control period
    EXPECT_EQ(r.unit, "rpm");
    ASSERT_EQ(r.points.size(), 10u + 30u);
    for (std::size_t k = 0; k < r.points.size(); ++k) {
        const modelq::StepPoint& p = r.points[k];
        EXPECT_DOUBLE_EQ(p.t, (static_cast<double>(k) - 10) * 0.002) << k;
        EXPECT_EQ(p.sample.values.Output, p.t < 0 ? 200 : 600) << "at " << p.t;
        if (k > 0) {
            EXPECT_EQ(p.sample.sequence, r.points[k - 1].sample.sequence + 1);
        }
    }
    // Every sample went by the caller, those of the step among them.
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.front(), r.points.front().sample.sequence);
    EXPECT_GE(seen.back(), r.points.back().sample.sequence);
    // The speed rose with the duty; a duty is no speed: no steady-state error.
    EXPECT_GT(r.metrics.final, r.metrics.initial);
    EXPECT_FALSE(std::isnan(r.metrics.riseTime));
    EXPECT_TRUE(std::isnan(r.metrics.steadyStateError));
    EXPECT_EQ(r.settings.size(), 8u);
    EXPECT_EQ(r.settings[1].parameter->name, "ControlPeriod");
    EXPECT_EQ(r.settings[1].value, 2);
    // Afterwards: the motor stopped, the replies the step started ended.
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(board.PeriodicValues().Empty());
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 0);
}

// ReplyMode None: the board carries the drives out without a reply, so the
// step is split where the target went out; what came before is before it.
TEST_F(StepTest, WithoutMotorRepliesTheStepSplitsWhereTheTargetWentOut) {
    Board board = Open();
    board.WriteParameter(ConfigParameterIndex::ReplyMode, 0);
    ASSERT_FALSE(board.AnswersMotorCommands());
    const StepResponse r = board.Step({.target = 600, .start = 200, .before = 20ms, .duration = 40ms});
    ASSERT_EQ(r.points.size(), 60u);
    for (const modelq::StepPoint& p : r.points) {
        if (p.t < 0) {
            EXPECT_EQ(p.sample.values.Output, 200) << "at " << p.t;
        }
    }
    EXPECT_EQ(r.points.back().sample.values.Output, 600);
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 0);
}

TEST_F(StepTest, ADriveOutOfRangeOrARefusedModeMovesNothing) {
    Board board = Open();
    std::vector<std::uint8_t> sent;
    board.SetFrameHook([&](const modelq::FrameEvent& e) {
        if (e.kind == modelq::FrameEvent::Kind::Sent) sent.push_back(e.data.Command);
    });
    const struct {
        const char* what;
        modelq::StepOptions options;
        modelq::ModePolicy policy;
        const char* said;
    } cases[] = {
        {"a target beyond full duty", {.target = 1001}, modelq::ModePolicy::Switch,
         "drive value 1001 is out of range for ControlMethod OpenLoop"},
        {"a start beyond full duty", {.target = 100, .start = -1001}, modelq::ModePolicy::Switch,
         "drive value -1001 is out of range"},
        {"no duration", {.target = 100, .duration = 0ms}, modelq::ModePolicy::Switch, "a duration above 0 ms"},
        {"a reply period of 0", {.target = 100, .periodMs = 0}, modelq::ModePolicy::Switch, "a reply period of 0 ms"},
        {"Config mode under the policy that refuses", {.target = 100}, modelq::ModePolicy::Refuse,
         "needs Control mode; the board is in Config mode: set the mode to Control first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        board.SetModePolicy(c.policy);
        sent.clear();
        try {
            board.Step(c.options);
            ADD_FAILURE() << "not refused";
        } catch (const modelq::ArgumentError& e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
        }
        for (const std::uint8_t command : sent) {
            EXPECT_NE(command, static_cast<std::uint8_t>(Command::MotorControl));
            EXPECT_NE(command, static_cast<std::uint8_t>(Command::ModeSet));
        }
    }
    // In OpenLoop the duty limits hold a step too (a raw 0 is no limit).
    board.SetModePolicy(modelq::ModePolicy::Switch);
    board.WriteParameter(modelq::ConfigParameterIndex::PositiveMax, 500);
    for (const modelq::StepOptions& o : {modelq::StepOptions{.target = 600}, modelq::StepOptions{.target = 100, .start = 501}}) {
        sent.clear();
        try {
            board.Step(o);
            ADD_FAILURE() << "not refused";
        } catch (const modelq::ArgumentError& e) {
            EXPECT_NE(std::string(e.what()).find("is beyond the duty limits (-1000 to 500, PositiveMax and NegativeMax)"),
                      std::string::npos)
                << e.what();
        }
        for (const std::uint8_t command : sent) EXPECT_NE(command, static_cast<std::uint8_t>(Command::MotorControl));
    }
    EXPECT_EQ(board.ReadMode(), Mode::Config);
    EXPECT_TRUE(board.PeriodicValues().Empty());
}

TEST_F(StepTest, TheSwitchToControlModeIsAnnouncedAndAMotorLeftRunningStopsOnClose) {
    std::vector<std::string> said;
    {
        Board board = Open({.onModeSwitch = [&](const modelq::ModeSwitch& s) { said.push_back(s.message); }});
        const StepResponse r = board.Step({.target = 300, .before = 0ms, .duration = 20ms, .stopAfter = false});
        EXPECT_FALSE(r.stopped);
        ASSERT_FALSE(r.points.empty());
        EXPECT_EQ(r.points.front().t, 0);
        EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 300);
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("switched the board from Config to Control mode for ReplyStart"), std::string::npos)
        << said[0];
    EXPECT_EQ(Output(), 0);
}

TEST_F(StepTest, ACancelOrAnInterruptEndsTheStepWithTheMotorAndTheRepliesStopped) {
    Board board = Open();
    std::stop_source stop;
    int samples = 0;
    EXPECT_THROW(board.Step({.target = 500,
                             .before = 10ms,
                             .duration = 5000ms,
                             .onSample = [&](const modelq::Sample&) {
                                 if (++samples == 30) stop.request_stop();
                             }},
                            {.stop = stop.get_token()}),
                 modelq::Cancelled);
    EXPECT_GE(samples, 30);
    EXPECT_LT(samples, 1000);
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 0);
    EXPECT_TRUE(board.PeriodicValues().Empty());

    // Interrupted from another thread (as Ctrl-C does): stopped all the same.
    std::thread interrupt;
    EXPECT_THROW(board.Step({.target = 400, .before = 10ms, .duration = 5000ms,
                             .onSample = [&](const modelq::Sample&) {
                                 if (!interrupt.joinable()) interrupt = std::thread([&] { board.Interrupt(); });
                             }}),
                 modelq::Cancelled);
    interrupt.join();
    board.ClearInterrupt();
    EXPECT_EQ(board.ReadControl(ControlParameterIndex::Output), 0);
    EXPECT_TRUE(board.PeriodicValues().Empty());
}

}  // namespace
