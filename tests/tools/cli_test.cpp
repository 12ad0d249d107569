// The tool's command line and its port failures, with the real executable:
// the version, unknown words named, every command's help, the board options,
// and a message of its own for each reason a port cannot be opened.
#include "modelq/sim/VirtualBoard.hpp"
#include "run_tool.hpp"

#include <gtest/gtest.h>

#include <qacs.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using modelq::sim::VirtualBoard;
using tooltest::Has;
using tooltest::Result;
using tooltest::RunTool;

TEST(ToolCommandLine, VersionAndUnknownWordsNamed) {
    Result r = RunTool({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "modelq " MODELQ_VERSION "\n");

    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--sim", "frobnicate", "now"}, "unknown command 'frobnicate'"},
        {{"info", "--frobnicate"}, "unknown option --frobnicate for info"},
        {{"--frobnicate", "info"}, "unknown option --frobnicate"},
        {{"config", "Frequency", "1", "2"}, "unexpected '2' after config"},
        {{"--sim", "config", "", "5"}, "no parameter ''"},
        {{}, "a command is required"},
        {{"--port", "", "info"}, "--port names no port"},
        {{"--serial", "", "info"}, "--serial names no bridge"},
        {{"--port", "pts/0", "--serial", "A1", "info"}, "give one of --port, --serial and --sim"},
        {{"--sim", "--port", "pts/0", "info"}, "give one of --port, --serial and --sim"},
        {{"--sim", "drive", "4294967296"}, "drive value 4294967296 is out of range (-2147483648 to 2147483647)"},
        {{"--sim", "mode", "4"}, "mode 4 (BusOff) cannot be chosen: one of 1 Reset, 2 Config, 3 Control"},
        {{"--sim", "config", "ControlMethod", "9"},
         "9 is no code of ControlMethod: one of 0 OpenLoop, 1 Current, 2 Velocity, 3 Position"},
        {{"--sim", "monitor", "--reconnect"}, "--reconnect needs --serial SN"},
        // Commands that change the board name no board of their own, and open nothing.
        {{"drive", "100"}, "drive changes the board or moves its motor"},
        {{"serve"}, "serve changes the board or moves its motor"},
    };
    for (const auto& c : cases) {
        r = RunTool(c.args);
        EXPECT_EQ(r.code, 2) << c.said;
        EXPECT_TRUE(Has(r.err, c.said)) << r.err;
        EXPECT_FALSE(Has(r.err, "embedded virtual board on")) << "nothing opened: " << r.err;
    }
}

TEST(ToolCommandLine, EveryCommandsHelpListsTheOptionsOfAll) {
    for (const char* command :
         {"ports", "info", "status", "config", "save", "load", "defaults", "mode", "drive", "stop", "echo", "blink",
          "clear-encoder", "monitor", "export", "import", "reset", "default-boot", "serve"}) {
        const Result r = RunTool({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        for (const char* option : {"--port NAME", "--serial SN", "--sim", "--baud RATE", "--timeout MS", "--json",
                                   "--trace", "--lang LANG", "Exit codes"})
            EXPECT_TRUE(Has(r.out, option)) << command << " lacks " << option << "\n" << r.out;
    }
}

// Each reason that a port cannot be opened has its own message, and the
// reason is in the JSON object of the failure.
class ToolPortFailures : public ::testing::Test {
protected:
    void SetUp() override {
        board.Start();
        QacsInitPort();
    }
    VirtualBoard board;
};

TEST_F(ToolPortFailures, MissingNotATerminalAndBusy) {
    Result r = RunTool({"--port", "ttyMQ99", "info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "there is no port ttyMQ99")) << r.err;
    r = RunTool({"--port", "null", "--json", "info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "null is no serial port: the device is not a terminal")) << r.err;
    EXPECT_TRUE(Has(r.out, "\"reason\":\"not a serial port\"")) << r.out;

    // A far end that holds the port: this process, through the port access library.
    std::int32_t held = -1;
    ASSERT_EQ(QacsOpen(board.PortName().c_str(), 115200, &held), QACS_None);
    r = RunTool({"--port", board.PortName(), "--json", "info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, board.PortName() + " is busy: another program holds it open")) << r.err;
    EXPECT_TRUE(Has(r.out, "\"reason\":\"busy\",\"port\":\"" + board.PortName() + "\"")) << r.out;
    EXPECT_EQ(board.Counters().FramesReceived, 0u);
    ASSERT_EQ(QacsClose(held), QACS_None);
    EXPECT_EQ(RunTool({"--port", board.PortName(), "info"}).code, 0);
}

TEST_F(ToolPortFailures, NoPermissionSaysWhatToDo) {
    if (geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
    // The pseudo-terminal is root's; the tool runs as nobody without groups.
    tooltest::Run run;
    run.argv = {"setpriv",        "--reuid=65534", "--regid=65534", "--clear-groups", MODELQ_TOOL_PATH, "--port",
                board.PortName(), "--json",        "info"};
    const Result r = tooltest::RunProgram(run);
    if (r.code == 127 || Has(r.err, "setpriv:")) GTEST_SKIP() << "setpriv cannot run the tool here: " << r.err;
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "no permission to open " + board.PortName())) << r.err;
    EXPECT_TRUE(Has(r.err, "dialout")) << r.err;
    EXPECT_TRUE(Has(r.out, "\"reason\":\"no permission\"")) << r.out;
}

// What the tool wrote to `fd` until it closed it, within 10 seconds.
std::string ReadAll(int fd) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO on the master once the terminal's last user is gone
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// `modelq --port pts/N` run in pts/N itself (a wrong port name that names the
// user's shell) opens nothing and leaves the terminal as it was: refused
// whether the terminal is its standard streams or only its controlling one,
// and by its path /dev/pts/N too.
TEST(ToolOwnTerminal, IsRefusedAndLeftAsItWas) {
    for (const auto& [streamsElsewhere, asPath] : {std::pair{false, false}, {true, false}, {false, true}}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        int master = -1;
        char slave[64] = {};
        const pid_t child = forkpty(&master, slave, nullptr, nullptr);
        ASSERT_GE(child, 0) << std::strerror(errno);
        if (child == 0) {
            // The pseudo-terminal is the controlling terminal here.
            if (streamsElsewhere) {
                const int null = open("/dev/null", O_RDONLY);
                dup2(null, STDIN_FILENO);
                dup2(out[1], STDOUT_FILENO);
                dup2(out[1], STDERR_FILENO);
            }
            close(out[0]);
            close(out[1]);
            const std::string port = asPath ? std::string(slave) : std::string(slave).substr(std::strlen("/dev/"));
            execl(MODELQ_TOOL_PATH, MODELQ_TOOL_PATH, "--port", port.c_str(), "--timeout", "300", "info",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        termios before{};
        ASSERT_EQ(tcgetattr(master, &before), 0);
        const std::string said = ReadAll(streamsElsewhere ? out[0] : master);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        termios after{};
        ASSERT_EQ(tcgetattr(master, &after), 0);
        close(out[0]);
        close(master);

        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_TRUE(Has(said, "is the terminal this program runs in, not a board's serial port")) << said;
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_NE(after.c_lflag & ECHO, 0u);
    }
}

}  // namespace
