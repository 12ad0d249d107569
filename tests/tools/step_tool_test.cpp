// modelq step end to end: the real executable against a virtual board, its
// metrics as text and JSON, its samples as CSV, refusals that move nothing
// and the stop on Ctrl-C.
#include "modelq/sim/VirtualBoard.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using tooltest::Has;
using tooltest::Result;
using tooltest::RunTool;

// Runs a board with a log of what it received, so a test can count the commands that arrived and
// need not rely on what the tool says it sent.
class StepToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        modelq::sim::BoardOptions o;
        // The board writes the log while the test may be reading it, so both sides take logMutex.
        // The callback holds `this` and must not outlive the fixture's members.
        o.Log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        };
        board = std::make_unique<modelq::sim::VirtualBoard>(o);
        board->Start();
    }
    Result Tool(std::vector<std::string> args, int interruptMs = -1) {
        args.insert(args.begin(), {"--port", board->PortName()});
        return RunTool(args, interruptMs);
    }
    // Requests with this command code that reached the board so far.
    int Received(std::uint8_t command) {
        // Log lines of requests start with the code in two hex digits, for example "request 0x21".
        // That is 12 characters and the end mark, which fits the 16 bytes.
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "request 0x%02X", command);
        std::lock_guard<std::mutex> lock(logMutex);
        int n = 0;
        for (const std::string& line : log) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::int64_t Output() {
        const Result r = Tool({"--json", "status"});
        return nlohmann::json::parse(r.out)["values"]["Output"]["raw"].get<std::int64_t>();
    }
    std::mutex logMutex;
    std::vector<std::string> log;
    // Declared last and so destroyed first: the log and its mutex are still there for whatever the
    // board logs until it is gone.
    std::unique_ptr<modelq::sim::VirtualBoard> board;
};

constexpr std::uint8_t kMotorControl = 0x21, kMotorStop = 0x20;

TEST_F(StepToolTest, AVelocityStepShowsItsMetricsAsTextAndJsonAndWritesItsSamples) {
    ASSERT_EQ(Tool({"config", "ControlMethod", "Velocity"}).code, 0);
    // The process id keeps test runs going on at the same time from writing the same file.
    const std::string csv = ::testing::TempDir() + "step-" + std::to_string(::getpid()) + ".csv";
    // At one sample per millisecond 0.3 s gives 300 samples and the 0.01 s before the step 10
    // more, the 310 that the text and the CSV must both show.
    Result r = Tool({"step", "1000", "--for", "0.3", "--before", "0.01", "--csv", csv});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "step Velocity to 1000 rpm: 310 samples every 1 ms, 10 of them before the step")) << r.out;
    EXPECT_TRUE(Has(r.out, "ProportionalGain 1.0000, IntegralGain 0.0996")) << r.out;
    for (const char* line : {"rise time (10-90 %)", "overshoot", "settling time (2 %)", "steady-state error"})
        EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
    EXPECT_TRUE(Has(r.err, "switched the board from Config to Control mode")) << r.err;
    EXPECT_TRUE(Has(r.err, "samples written to " + csv)) << r.err;
    EXPECT_EQ(Output(), 0);

    std::ifstream in(csv);
    std::string header, row;
    std::getline(in, header);
    EXPECT_EQ(header, "t (s),speed (rpm),State,Output (%),Temperature (°C),Current (A),Absolute (°),Relative (rpm)");
    std::vector<std::string> rows;
    while (std::getline(in, row)) rows.push_back(row);
    ASSERT_EQ(rows.size(), 310u);
    // The time counts from the step, so the 10 samples ahead of it run from -0.010 s and row 10,
    // counted from 0 without the header, is the step itself at 0.
    EXPECT_EQ(rows.front().rfind("-0.010000,", 0), 0u) << rows.front();
    EXPECT_EQ(rows[10].rfind("0.000000,", 0), 0u) << rows[10];
    std::remove(csv.c_str());

    // JSON: the same metrics for scripts, with the samples they came from;
    // held at rest first, as the rotor still runs out from the step before.
    r = Tool({"--json", "step", "1000", "--for", "0.3", "--start", "0", "--before", "0.3"});
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["method"]["name"], "Velocity");
    EXPECT_EQ(j["unit"], "rpm");
    // The raw gain 1024 is the one that the text output shows as 1.0000.
    EXPECT_EQ(j["settings"]["ProportionalGain"]["raw"], 1024);
    const nlohmann::json& m = j["metrics"];
    EXPECT_LT(std::abs(m["steady_state_share"].get<double>()), 0.01);
    EXPECT_GT(m["rise_time_s"].get<double>(), 0);
    EXPECT_LT(m["rise_time_s"].get<double>(), 0.02);
    // The metrics name samples by their index into `values`, so looking up the peak's index must
    // give the peak itself.
    const auto peak = m["samples"]["peak"].get<std::size_t>();
    EXPECT_EQ(j["values"][peak], m["peak"]);
    // 0.3 s held before the step and 0.3 s after it, at 1 ms each: 600 samples.
    EXPECT_EQ(j["t"].size(), 600u);
    EXPECT_EQ(j["start"], 0);
    EXPECT_TRUE(j["stopped"].get<bool>());
}

// The range of the first two rows depends on the board's ControlMethod; 1001 is one past
// OpenLoop's limit of 1000. A CSV file that cannot be made is no usage error and gives 1, but it
// too has to be noticed before the motor moves, as the count at the end requires.
TEST_F(StepToolTest, RefusedStepsMoveNothing) {
    const struct {
        std::vector<std::string> args;
        int code;
        const char* said;
    } cases[] = {
        {{"step", "1001", "--for", "0.1"}, 2, "drive value 1001 is out of range for ControlMethod OpenLoop"},
        {{"step", "100", "--start", "-5000", "--for", "0.1"}, 2, "drive value -5000 is out of range"},
        {{"step", "100"}, 2, "--for is required"},
        {{"step", "100", "--for", "0"}, 2, "--for"},
        {{"step", "100", "--for", "0.1", "--period", "0"}, 2, "--period"},
        {{"step", "100", "--for", "0.1", "--csv", ""}, 2, "--csv names no file"},
        {{"step", "100", "--for", "0.1", "--csv", "/nonexistent/dir/step.csv"}, 1,
         "cannot write the CSV file /nonexistent/dir/step.csv"},
    };
    for (const auto& c : cases) {
        const Result r = Tool(c.args);
        EXPECT_EQ(r.code, c.code) << c.said << ": " << r.err;
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    }
    EXPECT_EQ(Received(kMotorControl), 0);
}

TEST_F(StepToolTest, CtrlCEndsTheStepWithTheMotorStopped) {
    const Result r = Tool({"step", "500", "--for", "30"}, 400);
    // An interrupted step is incomplete and so a failure, unlike an interrupted monitor or drive,
    // which end with 0.
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "the step was interrupted before its end; the motor was stopped")) << r.err;
    // Far below the 30 s asked for, so a run that simply waits for its end cannot pass.
    EXPECT_LT(r.ended - r.interrupted, std::chrono::seconds(5));
    EXPECT_EQ(Received(kMotorControl), 1);
    // At least one stop and not exactly one: a repeated stop does no harm, while a second drive
    // command would.
    EXPECT_GE(Received(kMotorStop), 1);
    EXPECT_EQ(Output(), 0);
}

}  // namespace
