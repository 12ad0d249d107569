// The modelq tool end to end: the real executable against a virtual board.
#include "far_end.hpp"
#include "modelq/sim/VirtualBoard.hpp"
#include "open_watch.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so that the simulator runs with the environment of the test.
extern char** environ;

namespace {

using modelq::sim::BoardOptions;
using modelq::sim::VirtualBoard;
using tooltest::Has;
using tooltest::Lines;
using tooltest::Result;
using tooltest::RunTool;

// Pairs one board with a log of its requests. Tests judge a run from both ends: the exit code and
// texts on the tool's side, and the mode, counters and log on the board's.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        BoardOptions o;
        o.SerialNumber = "A123";
        o.TypeName = "TQ42";
        // One byte for each part of the version: 0x02, 0x05 and 0x07 are shown as 2.5.7.
        o.FirmwareVersion = 0x020507;
        o.Log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        };
        board = std::make_unique<VirtualBoard>(o);
        board->Start();
    }
    // Passes on how the run is to be cut short. With the defaults no signal is sent, as a negative
    // interruptMs turns it off, and standard output is read to its end.
    Result Tool(std::vector<std::string> args, int interruptMs = -1, int signal = SIGINT, bool closeOutEarly = false) {
        args.insert(args.begin(), {"--port", board->PortName()});
        return RunTool(args, interruptMs, signal, closeOutEarly);
    }
    // Requests with this command code that reached the board so far.
    int Received(std::uint8_t command) {
        // Two hex digits as in the log, so code 0x07 is looked for as "request 0x07". The match is
        // at the start of a line only, which keeps other lines that mention the code out of the
        // count.
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "request 0x%02X", command);
        std::lock_guard<std::mutex> lock(logMutex);
        int n = 0;
        for (const std::string& line : log) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    std::mutex logMutex;
    std::vector<std::string> log;
    // The last member, so the board goes first on destruction, while the log and the mutex that
    // its callback uses still exist.
    std::unique_ptr<VirtualBoard> board;
};

TEST_F(ToolTest, InfoShowsProductModeAndError) {
    Result r = Tool({"info"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* part : {"TQ42", "A123", "2.5.7", "1.0.0", "Config", "設定モード", "Null", "エラー無し"})
        EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
    r = Tool({"info", "--json"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Has(r.out, "\"serial_number\":\"A123\"")) << r.out;
    EXPECT_TRUE(Has(r.out,
                    "\"mode\":{\"code\":2,\"name\":\"Config\",\"text\":\"設定モード\",\"text_en\":"
                    "\"Configuration mode\"}"))
        << r.out;
    // English first, the Japanese beside it; --lang ja turns them round.
    EXPECT_TRUE(Has(Tool({"info"}).out, "2 Config (Configuration mode, 設定モード)"));
    EXPECT_TRUE(Has(Tool({"--lang", "ja", "info"}).out, "2 Config (設定モード, Configuration mode)"));
    EXPECT_EQ(Tool({"--lang", "fr", "info"}).code, 2);
}

TEST_F(ToolTest, PortByPathAndByLinkShowsThePortItLeadsTo) {
    // As modelq-sim prints it ("on /dev/pts/N"), and through a link as udev
    // makes by-id links.
    char folder[] = "/tmp/modelq-link-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string device = board->DevicePath(), link = std::string(folder) + "/usb-board-if00";
    ASSERT_EQ(symlink(device.c_str(), link.c_str()), 0);
    for (const std::string& port : {device, link}) {
        // Calls RunTool directly, since Tool would put the fixture's own --port in front. The note
        // on where the port leads is expected on standard error, which leaves the JSON on standard
        // output parseable.
        const Result r = RunTool({"--port", port, "info", "--json"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "\"serial_number\":\"A123\"")) << r.out;
        EXPECT_TRUE(Has(r.err, port + " is " + board->PortName())) << r.err;
    }
    unlink(link.c_str());
    rmdir(folder);
}

// What is no serial port is named as what it is, and never opened: a watch on
// the folder sees no open of its files and nodes while the tool runs.
TEST_F(ToolTest, PathsToWhatIsNoSerialPortAreRefusedUnopened) {
    char made[] = "/tmp/modelq-refused-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string folder = made;
    // One node of each kind in a folder of its own. The fifo is the telling one: opening a fifo
    // for reading normally blocks until a writer comes, so a tool that opened first and asked
    // later could hang.
    std::FILE* f = std::fopen((folder + "/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    // The target is relative and is resolved from the folder of the link, which is why the message
    // must name the folder's own ttyUSB3.
    ASSERT_EQ(symlink("ttyUSB3", (folder + "/dangling").c_str()), 0);
    // /dev/null's device again where the watch sees it (root only: mknod).
    const bool nullNode = mknod((folder + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    struct Row {
        std::string port;
        std::string message;
    };
    const Row rows[] = {
        {"/dev/null", "/dev/null is no serial port: its class is mem (the device null); nothing was opened"},
        {folder + "/file", folder + "/file is no serial port: it is a regular file; nothing was opened"},
        {folder + "/fifo", folder + "/fifo is no serial port: it is a fifo; nothing was opened"},
        {folder, folder + " is no serial port: it is a directory; nothing was opened"},
        {folder + "/dangling", "there is no port " + folder + "/dangling: the link leads to " + folder +
                                   "/ttyUSB3, which is not there; nothing was opened"},
        {nullNode ? folder + "/null" : "/dev/null", "is no serial port: its class is mem (the device null)"},
    };
    // Set up only after the files were made, so the test's own fopen does not count as an open.
    test_support::OpenWatch watch(folder);
    ASSERT_TRUE(watch.Watching());
    for (const Row& row : rows) {
        const Result r = RunTool({"--port", row.port, "info"});
        EXPECT_EQ(r.code, 1) << row.port;
        EXPECT_TRUE(Has(r.err, row.message)) << r.err;
    }
    EXPECT_EQ(watch.Opened(), std::vector<std::string>{});
    std::error_code ignored;
    // The form with an error code does not throw, so a failed clean-up cannot turn into a test
    // failure.
    std::filesystem::remove_all(folder, ignored);
}

TEST_F(ToolTest, ConfigTableGetAndSet) {
    Result r = Tool({"config"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Lines(r.out), 22u);  // header and 21 parameters
    for (const char* part : {"Frequency", "20.000 kHz", "Motor PWM frequency, モータ出力PWM周波数",
                             "Open loop オープンループ", "115200 bit/s", "1.0000", "no limit 制限なし"})
        EXPECT_TRUE(Has(r.out, part)) << part;

    r = Tool({"config", "frequency", "15000"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "15.000 kHz")) << r.out;
    // Reads by index what the call before set by name, so 15000 here shows both that 0x20 is
    // Frequency and that the value reached the board.
    r = Tool({"config", "0x20", "--json"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(
        Has(r.out,
            "\"value\":15000,\"display\":\"15.000 kHz\",\"display_ja\":\"15.000 kHz\","
            "\"unit\":\"Hz, shown in kHz\",\"text\":\"モータ出力PWM周波数\",\"text_en\":\"Motor PWM frequency\""))
        << r.out;
    r = Tool({"--lang", "ja", "config", "PositiveMax"});
    EXPECT_TRUE(Has(r.out, "制限なし no limit")) << r.out;
    r = Tool({"config", "ControlMethod", "Velocity"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "速度制御")) << r.out;
    // A value that starts with a minus must not be taken for an option. It counts in tenths of a
    // percent: -300 is shown as -30.0 %.
    r = Tool({"config", "NegativeMax", "-300"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "-30.0 %")) << r.out;
}

TEST_F(ToolTest, BadArgumentsAreUsageErrorsAndSendNothing) {
    // All refusals of this test have to come before the first frame. The count is compared after
    // the loops, so it covers every run made through the fixture.
    const std::uint64_t before = board->Counters().FramesReceived;
    // These can be judged from the arguments alone, for example 65536 as one past 16 bits or
    // 4294967296 as 2^32. Values that depend on the state of the board are left to the next test,
    // as the tool has to talk to the board to refuse them.
    const std::vector<std::vector<std::string>> cases = {
        {"config", "Frequency", "65536"},     // beyond 16 bits
        {"config", "PositiveMax", "-32769"},  // beyond signed 16 bits
        {"config", "ZeroState", "256"},
        {"config", "Bogus"},
        {"config", "ControlMethod", "Sideways"},
        {"config", "ControlMethod", "9"},  // no code of its list
        {"config", "ZeroState", "2"},
        {"mode", "Bogus"},
        {"mode", "0x42"},  // no mode that can be chosen
        {"mode", "BusOff"},
        {"drive", "abc"},
        {"drive", "4294967296"},  // beyond the field
        {"blink", "40000"},
        {"echo", "1", "2", "3", "4", "5", "6", "7"},
        {"echo", "256"},
        {"monitor", "--for", "-1"},
        {"monitor", "--for", "1e10"},  // beyond what the clock can count
        {"monitor", "--for", "nan"},
        {"monitor", "--reconnect"},  // needs the bridge's serial number
        {"monitor", "--pulses", "0"},
        {"monitor", "--period", "0"},
        {"monitor", "--period", "65536"},
        {"monitor", "--csv", ""},
        {"monitor", "--csv", "-"},
        {"config", "MasterBaudRate", "9600"},  // the link's own setting, without --link
        {"config", "MasterID", "1"},
        {"config", "--link", "Frequency"},  // --link sets, so it needs a value
        {"config", "--list", "Frequency"},
        {"drive", "100", "--brake"},  // how it stops after --for, without --for
        {"drive", "100", "--for", "-1"},
        {"status", "--pulses", "x"},
        {"--baud", "0", "info"},
        {"nonsense"},
    };
    for (const auto& args : cases) {
        Result r = Tool(args);
        EXPECT_EQ(r.code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(RunTool({}).code, 2);  // no command
    // Usage errors of the parser itself are JSON objects too with --json.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "config", "Frequency", "1", "2"}, {"--json", "--timeout", "0", "info"}}) {
        // Too many arguments and a timeout of 0 fail while the command line is still being read.
        // --json has to be honoured even then, so that a script gets an object to parse.
        Result r = Tool(args);
        EXPECT_EQ(r.code, 2) << args[1];
        EXPECT_TRUE(Has(r.out, "{\"error\":{\"kind\":\"usage\"")) << args[1] << ": " << r.out;
    }
    EXPECT_EQ(board->Counters().FramesReceived, before);
    Result help = RunTool({"monitor", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(Has(help.out, "--values")) << help.out;
}

// Values that only the board's state decides (the drive range of its
// ControlMethod): refused by the client library once the board is open, with
// exit 2, before any motor command reaches the board.
TEST_F(ToolTest, DriveValuesBeyondTheControlMethodsRangeNeverReachTheBoard) {
    // 1001 is the nearest value outside OpenLoop's -1000 to 1000. 2147483647 is the largest signed
    // 32-bit number, so the field could carry it and the range alone refuses it.
    const std::vector<std::string> refused[] = {
        {"drive", "5000"}, {"drive", "-30000"}, {"drive", "2147483647"}, {"--json", "drive", "1001"}};
    for (const auto& args : refused) {
        const Result r = Tool(args);
        EXPECT_EQ(r.code, 2) << args.back() << ": " << r.err;
        EXPECT_TRUE(Has(r.err, "is out of range for ControlMethod OpenLoop: -1000 to 1000 (0.1 %)")) << r.err;
    }
    EXPECT_TRUE(Has(Tool(refused[3]).out, "{\"error\":{\"kind\":\"usage\"")) << "JSON";
    EXPECT_EQ(Received(0x21), 0);  // no MotorControl
    EXPECT_EQ(Received(0x07), 0);  // and no switch of mode for one
    // The range is that of the method: in Velocity the field's.
    ASSERT_EQ(Tool({"config", "ControlMethod", "Velocity"}).code, 0);
    // 2000 lies beyond OpenLoop's range but within the 3000 of Velocity, so its success shows that
    // the limit follows the method set on the board.
    Result r = Tool({"drive", "2000"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "motor output 2000 rpm (requested 2000, applied 2000 in rpm)")) << r.out;
    EXPECT_EQ(Received(0x21), 1);
    r = Tool({"drive", "5000"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "out of range for ControlMethod Velocity: -3000 to 3000 (rpm)")) << r.err;
    // Still the one command of the accepted drive: the refused 5000 added none.
    EXPECT_EQ(Received(0x21), 1);
}

TEST_F(ToolTest, ModeDriveStopAndTestCommands) {
    Result r = Tool({"drive", "500"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "50.0 %")) << r.out;
    EXPECT_TRUE(Has(r.err, "Control mode")) << r.err;  // switched first, and said so
    EXPECT_EQ(board->Mode(), 3);
    // The drive above left the board in Control mode. It goes back to Config mode, where settings
    // are changed, before the limit is set.
    ASSERT_EQ(Tool({"mode", "config"}).code, 0);
    ASSERT_EQ(Tool({"config", "PositiveMax", "300"}).code, 0);
    r = Tool({"drive", "--json", "500"});
    EXPECT_EQ(r.code, 0);
    // PositiveMax was set to 300, so the board cuts the requested 500 down to 300, and the tool
    // has to report both numbers.
    EXPECT_TRUE(Has(r.out, "\"requested\":500,\"applied\":300")) << r.out;
    r = Tool({"stop", "--brake"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Has(r.out, "MotorBrake (Motor brake, モータブレーキ)")) << r.out;
    EXPECT_EQ(Tool({"clear-encoder"}).code, 0);
    r = Tool({"mode"});
    EXPECT_TRUE(Has(r.out, "3 Control (Control mode, 制御モード)")) << r.out;
    r = Tool({"mode", "config"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(board->Mode(), 2);
    r = Tool({"echo", "1", "0x7f", "255"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Decimal and hex arguments mix, and the answer is in hex throughout: 1, 0x7f and 255 come
    // back as 01 7F FF.
    EXPECT_TRUE(Has(r.out, "01 7F FF: ok")) << r.out;
    r = Tool({"blink", "-250"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Has(r.out, "-250")) << r.out;
    // The order matters: a load with nothing saved is refused, so the save has to come first.
    EXPECT_EQ(Tool({"save"}).code, 0);
    EXPECT_EQ(Tool({"defaults"}).code, 0);
    EXPECT_EQ(Tool({"load"}).code, 0);
}

TEST_F(ToolTest, StatusReadsModeErrorAndEveryControlValueWithoutPeriodicReplies) {
    ASSERT_EQ(Tool({"drive", "300"}).code, 0);
    // Counted after the drive and compared at the end. Status has to get its values by asking for
    // them, so a single periodic reply sent in between would fail the test.
    const std::uint64_t periodic = board->Counters().PeriodicSent;
    Result r = Tool({"status"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* part : {"Control (Control mode, 制御モード)", "Null", "Motor under control モータ制御", "Output",
                             "30.0 %", "°C", " A", "°)", "rpm)", "Encoder count, relative, エンコーダの相対値カウント"})
        EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
    r = Tool({"status", "--json", "--pulses", "500"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* part :
         {"\"mode\":{\"code\":3,\"name\":\"Control\"",
          "\"Output\":{\"raw\":300,\"value\":30.0,\"unit\":\"%\",\"display\":\"30.0 %\"}",
          "\"State\":{\"raw\":3,\"name\":\"MotorControl\",\"text\":\"モータ制御\",\"text_en\":\"Motor under control\"",
          "\"unit\":\"rpm\""})
        EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
    EXPECT_EQ(board->Counters().PeriodicSent, periodic);
}

TEST_F(ToolTest, TraceShowsEveryFrameWithItsCommand) {
    Result r = Tool({"--trace", "config", "Frequency"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The request and its reply, as bytes on the wire and decoded.
    EXPECT_TRUE(Has(r.err, "modelq: trace > 02 01 02 11 20 34  ConfigGet Frequency (id 1)")) << r.err;
    // The value comes low byte first: 20 4E is 0x4E20 = 20000. The reply's command 91 is the
    // request's 11 with the top bit set, and the last byte is the sum of those after the first,
    // kept to 8 bits: 01+04+91+20+20+4E = 0x124, so 24.
    EXPECT_TRUE(Has(r.err, "modelq: trace < 02 01 04 91 20 20 4E 24  ConfigGet reply Frequency = 20000 (id 1)"))
        << r.err;
    board->SetSilent(true);
    r = Tool({"--trace", "--timeout", "100", "mode"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "trace > 02 01 01 06 08  ModeGet")) << r.err;
    // The request has to be traced although the run fails, and with a silent board there is no
    // received line to show.
    EXPECT_FALSE(Has(r.err, "trace <")) << r.err;
}

TEST_F(ToolTest, ErrorReplyGivesCodeNameAndText) {
    Result r = Tool({"load"});  // nothing saved yet
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "0x94 ConfigUser: No user settings stored, ユーザーの設定データが保存されていません。"))
        << r.err;
    ASSERT_EQ(Tool({"mode", "control"}).code, 0);
    r = Tool({"config", "Frequency", "10000"});  // settings change in Config mode: switched, and said so
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "modelq: switched the board from Control to Config mode for ConfigSet (Change setting)"))
        << r.err;
    EXPECT_EQ(board->Mode(), 2);
    // From here on the board answers with this error, so commands that are otherwise fine, such as
    // info and mode, show how a refusal is reported.
    board->SetForcedError(0x92);
    r = Tool({"info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "0x92 ConfigIndex: Bad setting command index, 設定コマンドのインデックスに問題があります。"))
        << r.err;
    // Nothing may be printed of an info that failed on the way; a script would take the part for
    // the whole.
    EXPECT_TRUE(r.out.empty());
    // With --json the error goes to standard output as an object, and its code is decimal: 146 is
    // 0x92.
    r = Tool({"--json", "mode"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(
        r.out, "{\"error\":{\"kind\":\"error_reply\",\"request\":\"ModeGet\",\"code\":146,\"name\":\"ConfigIndex\""))
        << r.out;
}

TEST_F(ToolTest, SilentBoardTimesOut) {
    board->SetSilent(true);
    // The time includes starting the process, so the bound of 5 s is loose on purpose. It catches
    // a tool that hangs, not one that is slightly late.
    const auto t0 = std::chrono::steady_clock::now();
    Result r = Tool({"--timeout", "100", "mode"});
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "no reply to ModeGet")) << r.err;
    EXPECT_TRUE(Has(r.err, "100 ms")) << r.err;
    EXPECT_LT(took, std::chrono::seconds(5));
    r = Tool({"--timeout", "50", "--json", "info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out, "{\"error\":{\"kind\":\"timeout\"")) << r.out;
}

TEST_F(ToolTest, MonitorAtOneMillisecondLosesNoFrame) {
    ASSERT_EQ(Tool({"config", "ReplyPeriod", "1"}).code, 0);
    ASSERT_EQ(Tool({"drive", "250"}).code, 0);
    // Snapshots on both sides of the monitor give the frames the board sent for this run alone,
    // which the tool's own count must match exactly.
    const auto before = board->Counters();
    Result r = Tool({"monitor", "--for", "3", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto after = board->Counters();
    const std::uint64_t sent = after.PeriodicSent - before.PeriodicSent;
    // The summary is the last object printed, hence the search from the end. On a failure only the
    // last 500 characters are shown, as the output runs to thousands of lines.
    const auto at = r.out.rfind("{\"summary\":{\"frames\":");
    ASSERT_NE(at, std::string::npos) << r.out.substr(r.out.size() > 500 ? r.out.size() - 500 : 0);
    // stoull stops at the first character that is no digit, so the number can be read without
    // cutting it out of the object.
    const std::uint64_t frames = std::stoull(r.out.substr(at + std::strlen("{\"summary\":{\"frames\":")));
    EXPECT_EQ(frames, sent);
    // Six values for about 3000 periods; a loaded machine may skip some periods
    // on the board's side, which is not a loss, so only half are required.
    EXPECT_GT(sent, 6u * 1500u);
    EXPECT_EQ(after.PeriodicDropped, 0u);
    EXPECT_TRUE(Has(r.out, "\"bad_frames\":0")) << r.out.substr(at);
    // Six values make up one sample, so a sixth of the frames is the number of lines to expect
    // before the summary.
    EXPECT_GE(Lines(r.out), sent / 6);  // one line per sample, plus the summary
    // 50 ms are 50 reply periods at 1 ms. Had the monitor left the replies on, the count would
    // have grown by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(board->Counters().PeriodicSent, after.PeriodicSent);  // replies stopped on exit
}

TEST_F(ToolTest, MonitorShowsValuesInUnitsOneLinePerSample) {
    ASSERT_EQ(Tool({"config", "ReplyPeriod", "50"}).code, 0);
    Result r = Tool({"monitor", "--for", "0.5", "--values", "Temperature,current,Relative"});
    EXPECT_EQ(r.code, 0) << r.err;
    // At 50 ms, half a second holds about 10 samples; 7 lines leave room for a slow start.
    EXPECT_GE(Lines(r.out), 7u);
    EXPECT_TRUE(Has(r.out, "Temperature=25.")) << r.out;
    EXPECT_TRUE(Has(r.out, " A")) << r.out;
    EXPECT_TRUE(Has(r.out, "rpm")) << r.out;
    // Output was not asked for, so it must be left out even though the board has a value for it.
    EXPECT_FALSE(Has(r.out, "Output=")) << r.out;
    EXPECT_EQ(Tool({"monitor", "--values", "Speed"}).code, 2);
}

TEST_F(ToolTest, MonitorStopsRepliesOnCtrlC) {
    ASSERT_EQ(Tool({"config", "ReplyPeriod", "10"}).code, 0);
    // Ctrl-C, termination and a closed terminal all end the monitor the same way.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // At 10 ms the 400 ms before the signal allow about 40 samples, of which only 10 lines are
        // required. The exit code has to be 0, as ending a monitor without --for this way is its
        // normal end.
        Result r = Tool({"monitor", "--values", "Output"}, 400, signal);
        EXPECT_EQ(r.code, 0) << "signal " << signal << ": " << r.err;
        EXPECT_TRUE(Has(r.err, "monitor stopped")) << r.err;
        EXPECT_GE(Lines(r.out), 10u);
        const std::uint64_t sent = board->Counters().PeriodicSent;
        // Six periods of waiting: the count stays the same only if the tool turned the replies off
        // before it left.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_EQ(board->Counters().PeriodicSent, sent) << "signal " << signal;
    }
}

TEST_F(ToolTest, MonitorStopsRepliesWhenItsReaderGoes) {
    ASSERT_EQ(Tool({"config", "ReplyPeriod", "10"}).code, 0);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. It
    // would then not exit normally and the code would be -1, so the 0 expected here means that the
    // tool noticed the loss and shut down in order.
    Result r = Tool({"monitor", "--values", "Output"}, -1, SIGINT, true);  // like `modelq monitor | head -1`
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "monitor stopped")) << r.err;
    const std::uint64_t sent = board->Counters().PeriodicSent;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(board->Counters().PeriodicSent, sent);
}

// The parameters with their ranges and units, without a board: config
// --list and config --help. A link setting is changed only with --link.
TEST_F(ToolTest, ConfigListNeedsNoBoardAndLinkSettingsNeedLink) {
    const std::uint64_t before = board->Counters().FramesReceived;
    // Run without a port, because both forms describe the parameters from what the tool itself
    // knows. The same texts are expected of each.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "--list"}, {"config", "--help"}}) {
        const Result r = RunTool(args);
        EXPECT_EQ(r.code, 0) << r.err;
        for (const char* part : {"The 21 parameters", "0x20  Frequency", "0 to 65535", "Hz, shown in kHz",
                                 "0 OpenLoop, 1 Current, 2 Velocity, 3 Position", "(0: no limit)", "0.1 %, shown in %",
                                 "Control mode reply period, 制御モード応答周期"})
            EXPECT_TRUE(Has(r.out, part)) << part << "\n" << r.out;
    }
    const Result r = RunTool({"--json", "config", "--list"});
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 21u);
    // The list is in the order of the parameters' indexes, so entry 10 is Frequency and entry 14
    // is a coded parameter with four codes.
    EXPECT_EQ(list[10].at("name"), "Frequency");
    EXPECT_EQ(list[10].at("max"), 65535);
    EXPECT_EQ(list[10].at("unit"), "Hz, shown in kHz");
    EXPECT_EQ(list[14].at("codes").size(), 4u);
    EXPECT_EQ(board->Counters().FramesReceived, before);

    Result set = Tool({"config", "MasterBaudRate", "9600"});
    EXPECT_EQ(set.code, 2);
    EXPECT_TRUE(Has(set.err, "MasterBaudRate is a setting of the link that the tool talks over")) << set.err;
    EXPECT_TRUE(Has(set.err, "give --link")) << set.err;
    EXPECT_EQ(board->Counters().FramesReceived, before);
    // With --link the change is made, and the call after it shows that the tool still reaches the
    // board with the new MasterID.
    set = Tool({"config", "--link", "MasterID", "7"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_TRUE(Has(Tool({"config", "MasterID"}).out, "MasterID          7")) << set.out;
}

// On a fresh board (ReplyPeriod 1000 ms) a short monitor shows no sample and
// says why; --period sets ReplyPeriod first, --csv writes every sample.
TEST_F(ToolTest, MonitorPeriodCsvAndTheHintWhenNoSampleCame) {
    // A quarter of a second ends well before the first sample at 1000 ms, so an empty result is
    // certain and the hint has to explain it.
    Result r = Tool({"monitor", "--for", "0.25"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "monitoring every 1000 ms for 0.25 s")) << r.err;
    EXPECT_TRUE(Has(r.err, "0 frames, 0 samples")) << r.err;
    EXPECT_TRUE(Has(r.err, "no sample came: the board sends one every 1000 ms (ReplyPeriod)")) << r.err;
    EXPECT_TRUE(Has(r.err, "--period MS")) << r.err;

    char folder[] = "/tmp/modelq-csv-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string csv = std::string(folder) + "/samples.csv";
    r = Tool({"--json", "monitor", "--period", "50", "--for", "0.6", "--values", "State,Temperature", "--csv", csv});
    EXPECT_EQ(r.code, 0) << r.err;
    // The period is a setting of the board and not of the run: it stays at 50 ms after the monitor
    // has ended.
    EXPECT_TRUE(Has(Tool({"config", "ReplyPeriod"}).out, "50 ms")) << "ReplyPeriod is kept";
    const nlohmann::json summary = nlohmann::json::parse(r.out.substr(r.out.rfind("{\"summary\"")));
    const std::uint64_t samples = summary.at("summary").at("samples");
    // 0.6 s at 50 ms makes about 12 samples, so 5 is a cautious minimum.
    EXPECT_GE(samples, 5u);
    std::ifstream in(csv);
    std::vector<std::string> rows;
    for (std::string row; std::getline(in, row);) rows.push_back(row);
    ASSERT_EQ(rows.size(), samples + 1) << "a header and a row per sample";
    // Each value takes two columns: a coded one its number and its name, a measured one its raw
    // number and the number in its unit. With the time that makes five.
    EXPECT_EQ(rows[0], "t_s,State,State_name,Temperature,Temperature (°C)");
    EXPECT_TRUE(Has(rows[1], ",MotorFree,")) << rows[1];
    // Five columns have four commas. Counting them in the last row shows that it was written out
    // in full before the tool ended.
    EXPECT_EQ(std::count(rows.back().begin(), rows.back().end(), ','), 4) << rows.back();
    std::filesystem::remove_all(folder);
    // The folder was removed just above, so the path cannot exist. This is a failure of the system
    // and not of the arguments, hence 1 and not 2.
    r = Tool({"monitor", "--for", "0.1", "--csv", std::string(folder) + "/none/x.csv"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "cannot write the CSV file")) << r.err;
}

// The live block of a monitor on a terminal fits the terminal's width: its
// values go on two rows when one would wrap, redrawn in place.
TEST_F(ToolTest, MonitorOnATerminalFitsItsWidth) {
    ASSERT_EQ(Tool({"config", "ReplyPeriod", "50"}).code, 0);
    // One width that the values do not fit on a single row and one that they do.
    for (const unsigned short columns : {60, 200}) {
        int master = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        const std::string port = board->PortName();
        // The child gets a new terminal of the given size as its input and output, which makes the
        // tool draw its live block as it would for a user.
        const pid_t child = forkpty(&master, nullptr, nullptr, &size);
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Standard error would go to the same terminal, and its messages would be measured
            // along with the block.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            execl(MODELQ_TOOL_PATH, MODELQ_TOOL_PATH, "--port", port.c_str(), "monitor", "--for", "0.6",
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves without running the exit handlers or
            // flushing the buffers that the child copied from the test process.
            _exit(127);
        }
        std::string shown;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        // Reads until the child's side is closed, which Linux reports on the master as an error
        // and not as an end of file. Five seconds without output also end the loop.
        while (::poll(&p, 1, 5000) > 0) {
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            shown.append(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Each row between line feeds, carriage returns and escape sequences
        // stays within the width.
        std::size_t widest = 0, rows = 0, width = 0;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(shown[i]);
            if (c == 0x1B) {
                // Skips an escape sequence up to its first letter, as in ESC [ 2 K, since it takes
                // no column on the screen.
                while (i + 1 < shown.size() && !std::isalpha(static_cast<unsigned char>(shown[++i]))) {
                }
                continue;
            }
            if (c == '\r' || c == '\n') {
                // Only rows that hold something count, so a carriage return followed by a line
                // feed ends one row and not two.
                if (width > 0) ++rows;
                width = 0;
                continue;
            }
            // Bytes of the form 10xxxxxx continue a UTF-8 character and add no width: the degree
            // sign is the two bytes C2 B0 but one column.
            if ((c & 0xC0) != 0x80) widest = std::max(widest, ++width);  // columns: one per character
        }
        EXPECT_GT(rows, 2u) << shown;
        EXPECT_LT(widest, columns) << shown;
        // A narrow terminal takes more rows, redrawn by going up to the first.
        bool up = false;  // ESC [ N A: the cursor up N rows
        for (std::size_t at = shown.find("\x1b["); at != std::string::npos; at = shown.find("\x1b[", at + 1)) {
            // Looks for the first character behind the digits. In ESC [ 2 A that is the A right
            // after the 2; the test for at least one digit passes over sequences that have none.
            const std::size_t end = shown.find_first_not_of("0123456789", at + 2);
            up = up || (end != std::string::npos && end > at + 2 && shown[end] == 'A');
        }
        // True for 60 and false for 200: only a block of more than one row has to go up again to
        // redraw its first.
        EXPECT_EQ(up, columns < 100) << ::testing::PrintToString(shown);
    }
}

// drive --for drives, then stops the motor; Ctrl-C stops it sooner.
TEST_F(ToolTest, DriveForStopsTheMotorAtItsEndOrOnCtrlC) {
    Result r = Tool({"drive", "300", "--for", "0.3"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "motor output 30.0 %")) << r.out;
    EXPECT_TRUE(Has(r.out, "motor stopped after 0.3")) << r.out;
    EXPECT_TRUE(Has(Tool({"status"}).out, "Motor free")) << "stopped running free";
    // The motor must run for the whole time asked. The upper side is left open, since starting the
    // process adds to it.
    EXPECT_GE(r.ended - r.started, std::chrono::milliseconds(300));
    for (const int signal : {SIGINT, SIGTERM}) {
        r = Tool({"drive", "300", "--for", "30", "--brake"}, 400, signal);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "(interrupted): MotorBrake")) << r.out;
        // Measured from the signal, not from the start, so it bounds how long the motor goes on
        // after the user wants it stopped.
        EXPECT_LT(r.ended - r.interrupted, std::chrono::milliseconds(200));
        EXPECT_TRUE(Has(Tool({"status"}).out, "Motor brake")) << "signal " << signal;
    }
    // Without --for the motor keeps running.
    ASSERT_EQ(Tool({"drive", "300"}).code, 0);
    EXPECT_TRUE(Has(Tool({"status"}).out, "Motor under control"));
}

TEST_F(ToolTest, MotorCommandsWorkInReplyModesWithoutMotorReplies) {
    ASSERT_EQ(Tool({"config", "ReplyPeriod", "20"}).code, 0);
    for (const char* replyMode : {"None", "GetOnly"}) {
        // The pass before left the board in Control mode after its drive. ReplyMode is a setting,
        // so the board goes back to Config mode first.
        ASSERT_EQ(Tool({"mode", "config"}).code, 0);
        ASSERT_EQ(Tool({"config", "ReplyMode", replyMode}).code, 0);
        // The board does not answer motor commands in these modes, so the tool cannot wait for a
        // reply as it usually does. It has to succeed and say which mode is the cause.
        Result r = Tool({"drive", "300"});
        EXPECT_EQ(r.code, 0) << replyMode << ": " << r.err;
        EXPECT_TRUE(Has(r.err, std::string("ReplyMode is ") + replyMode)) << r.err;
        r = Tool({"monitor", "--for", "0.2", "--values", "Output"});
        // The drive got no answer, so its effect is read from the board with a monitor: 300 shows
        // as 30.0 %, and 0.0 % after the stop.
        EXPECT_TRUE(Has(r.out, "Output=30.0 %")) << replyMode << ": " << r.out;
        r = Tool({"--json", "stop"});
        EXPECT_EQ(r.code, 0) << replyMode << ": " << r.err;
        EXPECT_TRUE(Has(r.out, "\"stopped\":true")) << r.out;
        r = Tool({"monitor", "--for", "0.2", "--values", "Output"});
        EXPECT_TRUE(Has(r.out, "Output=0.0 %")) << replyMode << ": " << r.out;
    }
}

// modelq-sim as a user runs it, and the tool on its port. A type name and
// serial number of control characters (clearing the screen, setting the
// window's title) reach neither terminal raw: both programs show them escaped.
TEST(ToolStandalone, SimProgramPrintsItsPortAndRunsUntilStopped) {
    // Each row gives the names as passed in, as both programs must show them, and as JSON must
    // hold them. The literal "\x7f" is kept apart from "AB1" because a hex escape takes in all hex
    // digits that follow, and A, B and 1 are such digits.
    const struct {
        std::string type, serial, typeShown, serialShown, typeJson;
    } cases[] = {{"AB12", "ZZ99", "AB12", "ZZ99", "\"AB12\""},
                 {"\x1b[2J", "\x1b]0;", "\\x1B[2J", "\\x1B]0;", "\"\\u001b[2J\""},
                 // DEL, which JSON would carry raw
                 {"\x7f"
                  "AB1",
                  "0001", "\\x7FAB1", "0001", "\"\\u007fAB1\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typeShown);
        int out[2], err[2];
        ASSERT_EQ(::pipe(out), 0);
        ASSERT_EQ(::pipe(err), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        // The two pipes are in place as 1 and 2 by now. The rest is closed in the child so that it
        // holds neither further ends of these pipes nor other descriptors of the test.
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        std::vector<std::string> all = {MODELQ_SIM_PATH, "--serial", c.serial, "--firmware", "3.4.5", "--type", c.type};
        std::vector<char*> argv;
        // argv points into the strings of `all`, which must stay unchanged until the program is
        // started. The list has to end with a null pointer.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, MODELQ_SIM_PATH, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        // A line, or all that comes until the program closes the pipe.
        auto read = [](int fd, bool line) {
            std::string text;
            char ch;
            pollfd p{fd, POLLIN, 0};
            // Takes one byte at a time so that nothing behind the line is swallowed; the rest of
            // standard error is read later through the same pipe. Reading to the end works because
            // the parent closed its write ends, and a silence of 5 s ends either form.
            while (!(line && text.find('\n') != std::string::npos) && ::poll(&p, 1, 5000) > 0 &&
                   ::read(fd, &ch, 1) == 1)
                text += ch;
            return text;
        };
        std::string line = read(out[0], true);
        const std::string said = read(err[0], true);
        ::close(out[0]);
        ASSERT_EQ(line.rfind("pts/", 0), 0u) << line;
        // Drops the line feed, which leaves the bare port name that --port takes.
        line.pop_back();
        EXPECT_TRUE(Has(said, "virtual board " + c.typeShown + " (serial " + c.serialShown + ")")) << said;
        Result r = RunTool({"--port", line, "info"});
        EXPECT_EQ(r.code, 0) << r.err;
        for (const std::string& part : {c.serialShown, std::string("3.4.5"), c.typeShown})
            EXPECT_TRUE(Has(r.out, part)) << r.out;
        for (const char* raw : {"\x1b", "\x7f"})
            EXPECT_FALSE(Has(r.out + said, raw)) << ::testing::PrintToString(r.out + said);
        // JSON gives the bytes as they are, in JSON's escapes.
        r = RunTool({"--port", line, "--json", "info"});
        EXPECT_TRUE(Has(r.out, "\"type_name\":" + c.typeJson)) << r.out;
        EXPECT_FALSE(Has(r.out, "\x7f")) << ::testing::PrintToString(r.out);
        ::kill(pid, SIGTERM);
        // Reads until the simulator closes the pipe, so its last message is complete and the wait
        // for its exit afterwards is short.
        EXPECT_TRUE(Has(read(err[0], false), "modelq-sim: stopped after"));
        ::close(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(ToolStandalone, EmbeddedBoardAndPortList) {
    Result r = RunTool({"--sim", "info"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "embedded virtual board on pts/")) << r.err;
    EXPECT_TRUE(Has(r.out, "KR/T")) << r.out;
    // Driving works at once here, without a port and without the fixture, as each --sim run brings
    // its own board.
    r = RunTool({"--sim", "drive", "100"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = RunTool({"ports"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "serial ports:")) << r.out;
    EXPECT_TRUE(Has(r.out, "USB bridges")) << r.out;
    r = RunTool({"--json", "ports"});
    EXPECT_TRUE(Has(r.out, "\"ports\":[")) << r.out;
    // Both options name the board to talk to, so together they are a usage error.
    EXPECT_EQ(RunTool({"--sim", "--port", "pts/0", "info"}).code, 2);
}

// Far ends that stream well-formed frames as fast as the line takes them.
TEST(ToolFlood, TimeOutHoldsWhileFramesOfAnotherIdKeepComing) {
    QFMT_PARA_DATA_FORMAT r;
    QfmtInitDataFormat(&r);
    r.Command = 0x86;  // replies to ModeGet that nobody asked for
    // The end never answers the request itself; it only repeats this one frame under the id 0x42.
    farend::FarEnd end({.flood = farend::Frame(0x42, r)});
    const Result result = RunTool({"--port", end.PortName(), "--timeout", "300", "info"});
    EXPECT_EQ(result.code, 1) << result.err;
    EXPECT_TRUE(Has(result.err, "no reply to ProductGet")) << result.err;
    // The 300 ms of the timeout and as much again for starting and ending the process. A wait that
    // began anew with every frame received would not end at all under this stream.
    EXPECT_LT(result.ended - result.started, std::chrono::milliseconds(300 + 300));
}

TEST(ToolFlood, MonitorEndsOnTimeAndAtOnceOnCtrlCUnderAFloodOfPeriodicReplies) {
    farend::FarEnd end({.flood = farend::PeriodicReplies(9), .answer = true});
    Result timed = RunTool({"--port", end.PortName(), "monitor", "--for", "1"});
    EXPECT_EQ(timed.code, 0) << timed.err;
    // The second asked for and 400 ms to spare. A monitor that first worked off all frames waiting
    // for it would not end while they keep coming.
    EXPECT_LT(timed.ended - timed.started, std::chrono::milliseconds(1000 + 400));
    for (int signal : {SIGINT, SIGTERM}) {
        const Result r = RunTool({"--port", end.PortName(), "monitor"}, 500, signal);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.err, "monitor stopped")) << r.err;
        // The signal has to be noticed between frames, not only when the line falls quiet, which
        // it does not do here.
        EXPECT_LT(r.ended - r.interrupted, std::chrono::milliseconds(100)) << "signal " << signal;
    }
}

}  // namespace
