// The dashboard's API over the client library and a virtual board: the
// board's rules answer through it as through every other way in, and what a
// refusal keeps from the board shows in the board's own log.
#include "Wire.hpp"
#include "modelq/serve/ClientLink.hpp"
#include "modelq/serve/Server.hpp"
#include "modelq/sim/VirtualBoard.hpp"

#include <modelq/Board.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using modelq::serve::test::Answer;
using modelq::serve::test::Fields;
using modelq::serve::test::Raw;
using modelq::serve::test::Wire;

// Fixture that chains a virtual board, the client library, the link and the HTTP server, so that a
// request passes through all four. Each one uses the one made before it, which is why SetUp builds
// them in this order and TearDown takes the server, link and board down in reverse. The log and
// its mutex are declared before `sim`, so they are destroyed after it and its callback can still
// write to them.
class BoardApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        modelq::sim::BoardOptions o;
        o.Log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        };
        sim = std::make_unique<modelq::sim::VirtualBoard>(o);
        sim->Start();
        board = std::make_unique<modelq::Board>(modelq::BoardOptions{.port = sim->PortName()});
        link = std::make_unique<modelq::serve::ClientLink>(*board, 1000);
        modelq::serve::Options options;
        // Port 0 lets the system pick a free port; the Host and Origin below are built from the
        // one that Port() reports.
        options.port = 0;
        server = std::make_unique<modelq::serve::Server>(*link, options);
        const std::string host = "127.0.0.1:" + std::to_string(server->Port());
        headers = {{"Host", host}, {"Authorization", "Bearer " + server->Token()}, {"Origin", "http://" + host}};
    }
    void TearDown() override {
        server.reset();
        link.reset();
        board.reset();
    }

    json Post(const std::string& path, const std::string& body, int expect) {
        Fields fields = headers;
        fields.emplace_back("Content-Type", "application/json");
        const Answer r = Wire(server->Port()).Exchange(Raw("POST", path, fields, body));
        EXPECT_EQ(r.status, expect) << path << " " << body << ": " << r.body;
        // Without exceptions a body that is no JSON becomes a discarded value, so the status check
        // above still reports such an answer with its text.
        return json::parse(r.body, nullptr, false);
    }

    // Requests with this command code that reached the board so far.
    int Received(std::uint8_t command) {
        char prefix[16];
        // The code prints as two uppercase hex digits, so 0x07 looks for lines that begin with
        // "request 0x07".
        std::snprintf(prefix, sizeof prefix, "request 0x%02X", command);
        std::lock_guard<std::mutex> lock(logMutex);
        int n = 0;
        for (const std::string& line : log) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    std::mutex logMutex;
    std::vector<std::string> log;
    std::unique_ptr<modelq::sim::VirtualBoard> sim;
    std::unique_ptr<modelq::Board> board;
    std::unique_ptr<modelq::serve::ClientLink> link;
    std::unique_ptr<modelq::serve::Server> server;
    Fields headers;
};

TEST_F(BoardApiTest, TheBoardsRulesRefuseWhatTheyRefuseElsewhereAndNothingReachesTheBoard) {
    const struct {
        const char* path;
        const char* body;
        const char* said;
    } cases[] = {
        {"/api/drive", R"({"value":5000})", "drive value 5000 is out of range for ControlMethod OpenLoop"},
        {"/api/drive", R"({"value":-30000})", "drive value -30000 is out of range"},
        {"/api/drive", R"({"value":2147483647})", "drive value 2147483647 is out of range"},
        {"/api/drive", R"({"value":3000000000})", "out of range"},
        {"/api/drive", R"({"value":true})", "must be an integer"},
        {"/api/config", R"({"name":"ControlMethod","value":9})",
         "9 is no code of ControlMethod: one of 0 OpenLoop, 1 Current, 2 Velocity, 3 Position"},
        {"/api/config", R"({"name":"Frequency","value":65536})", "65536 is out of range for Frequency (0 to 65535"},
        {"/api/config", R"({"name":"Frequency","value":true})", "must be an integer"},
        {"/api/config", R"({"name":"Frequency","value":1.5})", "must be an integer"},
        {"/api/mode", R"({"mode":66})", "mode 66 cannot be chosen: one of 1 Reset, 2 Config, 3 Control"},
        {"/api/mode", R"({"mode":4})", "mode 4 (BusOff) cannot be chosen"},
        {"/api/mode", R"({"mode":"BusOff"})", "no mode \"BusOff\" to choose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        const json r = Post(c.path, c.body, 400);
        EXPECT_EQ(r["error"]["kind"], "usage");
        EXPECT_NE(r["error"]["message"].get<std::string>().find(c.said), std::string::npos) << r;
    }
    // The log is not cleared in this test, so zero covers the time from SetUp through the last
    // case.
    for (std::uint8_t command : {0x21, 0x12, 0x07}) EXPECT_EQ(Received(command), 0) << int{command};
}

TEST_F(BoardApiTest, ValuesAreTheLibrarysTexts) {
    const Answer config = Wire(server->Port()).Exchange(Raw("GET", "/api/config", headers));
    ASSERT_EQ(config.status, 200) << config.body;
    const json rows = json::parse(config.body)["parameters"];
    std::map<std::string, std::string> shown;
    // A name missing from the answer gives an empty string in the lookups below, so its comparison
    // fails with a readable message.
    for (const json& row : rows) shown[row["name"].get<std::string>()] = row["display"].get<std::string>();
    EXPECT_EQ(shown["Frequency"], "20.000 kHz");
    EXPECT_EQ(shown["PositiveMax"], "no limit 制限なし");
    EXPECT_EQ(shown["ControlMethod"], "Open loop オープンループ");
    // The reply period is set before the drive: a setting changed afterwards would take the board
    // out of Control mode and stop the motor, and the output would not read 30.0 %.
    Post("/api/config", R"({"name":"ReplyPeriod","value":10})", 200);
    EXPECT_EQ(Post("/api/drive", R"({"value":300})", 200)["applied_text"], "30.0 %");
    // The stream's texts of the last sample of each batch.
    std::string pending, output;
    Wire stream(server->Port());
    stream.Send(Raw("GET", "/api/stream", headers));
    stream.Stream(
        [&](const std::string& data) {
            pending += data;
            // A piece from the socket may hold half an event or several, so text collects in
            // `pending` and is cut at blank lines. The HTTP head ends in CR LF pairs, which hold
            // no double LF, so it sticks to the first event, and that one fails the prefix test
            // below.
            for (auto cut = pending.find("\n\n"); cut != std::string::npos; cut = pending.find("\n\n")) {
                const std::string event = pending.substr(0, cut);
                pending.erase(0, cut + 2);
                if (event.rfind("event: samples", 0) != 0) continue;
                const json body = json::parse(event.substr(event.find("data: ") + 6));
                // Index 1 is the output. Once it is set the callback returns false, and Stream
                // ends before its 20 seconds.
                if (body["text"].size() > 1) output = body["text"][1];
            }
            return output.empty();
        },
        std::chrono::seconds(20));
    EXPECT_EQ(output, "30.0 %");
}

TEST_F(BoardApiTest, TheLibrarysSwitchesAreTheNotesOfThePage) {
    // The board starts in Config mode, so the drive has to switch it first, and the answer carries
    // that as a note.
    json r = Post("/api/drive", R"({"value":300})", 200);
    EXPECT_EQ(r["applied"], 300);
    EXPECT_EQ(r["notes"],
              json::array({"switched the board from Config to Control mode for MotorControl (Drive motor)"}));
    r = Post("/api/config", R"({"name":"Frequency","value":15000})", 200);
    EXPECT_EQ(r["notes"], json::array({"switched the board from Control to Config mode for ConfigSet (Change "
                                       "setting); leaving Control mode stops the motor"}));
    // Read through the library and not the server, so the zero comes from the board itself.
    EXPECT_EQ(board->ReadControl(modelq::ControlParameterIndex::Output), 0);
    // Outside Control mode the motor stands: STOP sends no stop.
    const int stops = Received(0x20);
    r = Post("/api/stop", "{}", 200);
    EXPECT_NE(r["notes"][0].get<std::string>().find("the board is in Config mode"), std::string::npos) << r;
    EXPECT_EQ(Received(0x20), stops);
}

}  // namespace

// The drive ranges that the page marks a value by are those the board's
// library holds a drive to: in each control method its bounds pass and one
// step beyond is refused before anything reaches the board.
TEST_F(BoardApiTest, TheDriveRangesOfTheApiAreThoseTheLibraryChecks) {
    const Answer info = Wire(server->Port()).Exchange(Raw("GET", "/api/info", headers));
    ASSERT_EQ(info.status, 200) << info.body;
    const json ranges = json::parse(info.body)["drive"]["ranges"];
    std::map<int, json> byMethod;
    // Keyed by method, so a method listed twice in place of another leaves fewer than four entries
    // and fails the size check.
    for (const json& r : ranges) byMethod[r["method"].get<int>()] = r;
    ASSERT_EQ(byMethod.size(), 4u) << info.body;  // every ControlMethod code
    EXPECT_EQ(byMethod[0]["raw_unit"], "0.1 %");
    EXPECT_EQ(byMethod[2]["unit"], "rpm");
    for (const auto& [method, r] : byMethod) {
        SCOPED_TRACE(r.dump());
        // The setting is made in Config mode, and the first accepted drive then switches the board
        // to Control mode.
        Post("/api/config", R"({"name":"ControlMethod","value":)" + std::to_string(method) + "}", 200);
        // Pairs each bound with the step that leaves the range: for a range of -1000 to 1000 this
        // posts -1000, -1001, 1000 and 1001, and expects 200 and 400 in turn.
        for (const auto& [bound, beyond] : {std::pair{"min", -1}, std::pair{"max", 1}}) {
            const std::int64_t v = r[bound].get<std::int64_t>();
            Post("/api/drive", R"({"value":)" + std::to_string(v) + "}", 200);
            const int before = Received(0x21);
            Post("/api/drive", R"({"value":)" + std::to_string(v + beyond) + "}", 400);
            EXPECT_EQ(Received(0x21), before);
        }
        Post("/api/stop", "{}", 200);
    }
}

// A step beyond the duty limits in OpenLoop is the library's refusal, made
// before anything of the step starts.
TEST_F(BoardApiTest, AStepStaysWithinTheDutyLimitsAndNothingOfItStarts) {
    // With the upper limit at 500, an output of 600 is refused although it lies below the full
    // duty of 1000.
    Post("/api/config", R"({"name":"PositiveMax","value":500})", 200);
    {
        std::lock_guard<std::mutex> lock(logMutex);
        // The setting just posted is in the log as well; once it is cleared, the counts below
        // cover the step alone.
        log.clear();
    }
    const json r = Post("/api/step", R"({"output":600,"duration":1})", 400);
    EXPECT_NE(r["error"]["message"].get<std::string>().find("step output 600 is beyond the duty limits (-1000 to 500"),
              std::string::npos)
        << r;
    // Neither a drive, a mode switch nor periodic replies.
    for (std::uint8_t command : {0x21, 0x07, 0x23}) EXPECT_EQ(Received(command), 0) << int{command};
}
