// Which board the tool takes when none is named, and --serial, with USB
// bridges plugged into a fake sysfs tree: each bridge's tty is a link under
// /dev to the pseudo-terminal of a virtual board. The tool under test reads
// only the fake tree (fake_sysfs_main.cpp), never the machine's bridges.
#include "modelq/sim/VirtualBoard.hpp"
#include "run_tool.hpp"
#include "sysfs_tree.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using modelq::sim::BoardOptions;
using modelq::sim::VirtualBoard;
using test_support::SysfsTree;
using tooltest::Has;
using tooltest::Result;

class BridgeChoice : public ::testing::Test {
protected:
    void SetUp() override { setenv("MODELQ_TEST_SYSFS", tree.root.c_str(), 1); }
    void TearDown() override {
        for (const std::string& link : links) unlink(("/dev/" + link).c_str());
        unsetenv("MODELQ_TEST_SYSFS");
        unsetenv("MODELQ_TEST_DEVICES");
    }

    // A virtual board, started.
    std::unique_ptr<VirtualBoard> Board(const char* serial = "S001") {
        BoardOptions o;
        o.TypeName = "TQ42";
        o.SerialNumber = serial;
        auto board = std::make_unique<VirtualBoard>(o);
        board->Start();
        return board;
    }
    // A tty name under /dev (7 characters) that leads to the board's pseudo-terminal.
    std::string Link(const VirtualBoard& board) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 50; ++attempt) {
            char name[8];
            std::snprintf(name, sizeof name, "ttyMQ%02x", static_cast<unsigned>(random() & 0xFF));
            if (symlink(board.DevicePath().c_str(), (std::string("/dev/") + name).c_str()) == 0) {
                links.push_back(name);
                return name;
            }
            if (errno != EEXIST) return {};
        }
        return {};
    }
    // A bridge as the kernel shows it: the USB device with its serial number,
    // its first interface with the tty, and the tty in the tty class.
    void Plug(const std::string& device, const std::string& serial, const std::string& tty) {
        const fs::path usb = tree.sys / "devices/pci0000:00/0000:00:14.0/usb1" / device;
        SysfsTree::Write(usb / "idVendor", "0403\n");
        SysfsTree::Write(usb / "idProduct", "6015\n");
        SysfsTree::Write(usb / "product", "FT230X Basic UART\n");
        SysfsTree::Write(usb / "serial", serial + "\n");
        SysfsTree::Write(usb / (device + ":1.0") / "bInterfaceNumber", "00\n");
        fs::create_directories(usb / (device + ":1.0") / tty);
        fs::create_directories(tree.sys / "bus/usb/devices");
        fs::create_directory_symlink(usb, tree.sys / "bus/usb/devices" / device);
        fs::create_directories(tree.sys / "class/tty" / tty);
        fs::create_directory_symlink(usb / (device + ":1.0") / tty, tree.sys / "class/tty" / tty / "device");
    }
    void Unplug(const std::string& device, const std::string& tty) {
        fs::remove_all(tree.sys / "bus/usb/devices" / device);
        fs::remove_all(tree.sys / "devices/pci0000:00/0000:00:14.0/usb1" / device);
        fs::remove_all(tree.sys / "class/tty" / tty);
    }
    // A bridge in front of a new virtual board; its tty, or "" without /dev links.
    std::string PlugBoard(const std::string& device, const std::string& serial, std::unique_ptr<VirtualBoard>& board) {
        board = Board();
        const std::string tty = Link(*board);
        if (!tty.empty()) Plug(device, serial, tty);
        return tty;
    }
    static Result Tool(const std::vector<std::string>& args, int interruptMs = -1) {
        tooltest::Run run;
        run.argv = {MODELQ_FAKE_SYSFS_TOOL};
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        run.interruptMs = interruptMs;
        return tooltest::RunProgram(run);
    }

    SysfsTree tree;
    std::vector<std::string> links;
};

#define REQUIRE_LINK(tty) \
  if ((tty).empty()) GTEST_SKIP() << "no link under /dev (needs write access to /dev)"

// USB strings come from the device's own firmware: a product name and a
// serial number of control characters are listed escaped, never raw.
TEST_F(BridgeChoice, UsbStringsOfControlCharactersAreListedEscaped) {
    Plug("1-3", "A1\x1b[2J", "ttyUSB0");
    const fs::path usb = tree.sys / "devices/pci0000:00/0000:00:14.0/usb1/1-3";
    SysfsTree::Write(usb / "product", "\x1b]0;TITLE\x07UART\n");
    SysfsTree::Write(usb / "manufacturer",
                     "\xc2\x9b"
                     "2J\n");
    const Result r = Tool({"ports"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "\x1b")) << ::testing::PrintToString(r.out);
    EXPECT_FALSE(Has(r.out, "\xc2\x9b")) << ::testing::PrintToString(r.out);
    EXPECT_TRUE(Has(r.out, "\\u009B2J \\x1B]0;TITLE\\x07UART")) << r.out;
    EXPECT_TRUE(Has(r.out, "serial number A1\\x1B[2J")) << r.out;
    EXPECT_TRUE(Has(r.out, "  A1\\x1B[2J ")) << r.out;  // among the bridges
    // JSON carries them as they are, in its own escapes.
    const Result j = Tool({"--json", "ports"});
    EXPECT_TRUE(Has(j.out, "\"product\":\"\\u001b]0;TITLE\\u0007UART\"")) << j.out;
    EXPECT_TRUE(Has(j.out, "\"manufacturer\":\"\\u009b2J\"")) << j.out;
}

TEST_F(BridgeChoice, ReadingCommandsTakeTheOnlyBridgeOnceItsBoardAnswers) {
    std::unique_ptr<VirtualBoard> board;
    const std::string tty = PlugBoard("1-1", "MQB1", board);
    REQUIRE_LINK(tty);
    for (const char* command : {"info", "status", "config", "export"}) {
        const Result r = command == std::string("export") ? Tool({command, "-"}) : Tool({command});
        EXPECT_EQ(r.code, 0) << command << ": " << r.err;
        EXPECT_TRUE(Has(r.err, "using " + tty + " of the only attached bridge MQB1: board TQ42 S001"))
            << command << ": " << r.err;
    }
    // Commands that change the board take none that they were not given: the
    // bridge's port is not even opened.
    const std::string file = (tree.root / "settings.json").string();
    SysfsTree::Write(file, "{\"parameters\": {\"Frequency\": 15000}}");
    const std::uint64_t before = board->Counters().FramesReceived;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"config", "Frequency", "15000"},
                                                                                      {"drive", "100"},
                                                                                      {"mode"},
                                                                                      {"save"},
                                                                                      {"echo"},
                                                                                      {"monitor"},
                                                                                      {"stop"},
                                                                                      {"reset"},
                                                                                      {"import", file}}) {
        const Result r = Tool(args);
        EXPECT_EQ(r.code, 2) << args[0] << ": " << r.err;
        EXPECT_TRUE(Has(r.err, "--port NAME")) << args[0] << ": " << r.err;
        EXPECT_TRUE(Has(r.err, "--serial SN")) << args[0] << ": " << r.err;
        EXPECT_TRUE(Has(r.err, "--sim")) << args[0] << ": " << r.err;
    }
    EXPECT_EQ(board->Counters().FramesReceived, before);
    EXPECT_EQ(board->Mode(), 2);
    // Named by its serial number, or its port, the bridge's board does it.
    Result r = Tool({"--serial", "MQB1", "drive", "100"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(board->Mode(), 3);
    EXPECT_EQ(Tool({"--port", tty, "stop"}).code, 0);
    // A reset goes to the bridge of the port; this one's pins cannot be opened
    // (the fake tree has no device node), which the message says.
    r = Tool({"--port", tty, "reset"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "reset through bridge MQB1 failed")) << r.err;
    r = Tool({"--port", board->PortName(), "reset"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, board->PortName() + " belongs to no USB bridge")) << r.err;
    EXPECT_EQ(Tool({"--sim", "default-boot"}).code, 2);
    // The listing says which port belongs to the bridge, and what reading commands take.
    r = Tool({"ports"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, tty + "  USB 0403:6015 FT230X Basic UART, serial number MQB1, interface 0, at 1-1:1.0, "
                                 "bridge MQB1 (its board's port)"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "info, status, config without a value and export use " + tty + " of bridge MQB1")) << r.out;
    r = Tool({"--json", "ports"});
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.at("ports").size(), 1u) << r.out;
    EXPECT_EQ(j["ports"][0]["vendor_id"], "0403");
    EXPECT_EQ(j["ports"][0]["bridge"], "MQB1");
    EXPECT_EQ(j["ports"][0]["bridge_port"], true);
    EXPECT_EQ(j.at("bridges"), nlohmann::json::parse("[{\"serial\":\"MQB1\",\"port\":\"" + tty + "\"}]"));
}

// The eleventh adapter: a bridge whose tty is ttyUSB10, a name too long for
// QacsOpen. The tree's device folder holds ttyUSB10 (a link to the board's
// pseudo-terminal), and sysfs gives that terminal's device number to the tty,
// so nothing is made under /dev.
TEST_F(BridgeChoice, ThePortOfTheEleventhAdapterIsListedAsOpenableAndOpens) {
    std::unique_ptr<VirtualBoard> board = Board("S011");
    Plug("1-11", "MQ11", "ttyUSB10");
    const fs::path tty = tree.sys / "devices/pci0000:00/0000:00:14.0/usb1/1-11/1-11:1.0/ttyUSB10";
    fs::create_directories(tty / "tty/ttyUSB10");
    fs::create_directory_symlink(tree.sys / "class/tty", tty / "tty/ttyUSB10/subsystem");
    fs::create_directory_symlink(tty, tty / "tty/ttyUSB10/device");
    struct stat info {};
    ASSERT_EQ(stat(board->DevicePath().c_str(), &info), 0);
    fs::create_directories(tree.sys / "dev/char");
    fs::create_directory_symlink(
        tty / "tty/ttyUSB10",
        tree.sys / "dev/char" / (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev))));
    const fs::path dev = tree.root / "devices";
    fs::create_directories(dev);
    fs::create_symlink(board->DevicePath(), dev / "ttyUSB10");
    setenv("MODELQ_TEST_DEVICES", dev.c_str(), 1);

    Result r = Tool({"ports"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out,
                    "  ttyUSB10  USB 0403:6015 FT230X Basic UART, serial number MQ11, interface 0, at "
                    "1-11:1.0, bridge MQ11 (its board's port)\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "MQ11              ttyUSB10")) << r.out;
    r = Tool({"--json", "ports"});
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.at("ports").size(), 1u) << r.out;
    EXPECT_EQ(j["ports"][0]["name"], "ttyUSB10");
    EXPECT_EQ(j["ports"][0]["opens"], true);
    // By its name, by its bridge, and as the only bridge.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--port", "ttyUSB10", "info", "--json"}, {"--serial", "MQ11", "info", "--json"}, {"info", "--json"}}) {
        r = Tool(args);
        EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
        EXPECT_TRUE(Has(r.out, "\"port\":\"ttyUSB10\"")) << args[0] << ": " << r.out;
        EXPECT_TRUE(Has(r.out, "\"serial_number\":\"S011\"")) << args[0] << ": " << r.out;
    }
    unsetenv("MODELQ_TEST_DEVICES");
}

TEST_F(BridgeChoice, ADeviceOfTheBridgeVendorThatIsNoBoardIsNotTaken) {
    std::unique_ptr<VirtualBoard> board;
    const std::string tty = PlugBoard("1-1", "MQB1", board);
    REQUIRE_LINK(tty);
    board->SetSilent(true);
    const Result r = Tool({"--timeout", "200", "info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "no ModelQ board answers on " + tty + " of the only attached bridge MQB1")) << r.err;
    EXPECT_TRUE(Has(r.err, "--serial SN")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

TEST_F(BridgeChoice, NoBridgeOrSeveralAreNamedWithTheThreeOptions) {
    Result r = Tool({"info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "and none is attached")) << r.err;
    for (const char* option : {"--port NAME", "--serial SN", "--sim"}) EXPECT_TRUE(Has(r.err, option)) << r.err;
    r = Tool({"--json", "config"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out, "{\"error\":{\"kind\":\"failure\"")) << r.out;
    EXPECT_FALSE(Has(r.err, "using the embedded virtual board")) << "no simulated data unless asked: " << r.err;

    std::unique_ptr<VirtualBoard> first, second;
    const std::string one = PlugBoard("1-1", "MQB1", first);
    REQUIRE_LINK(one);
    const std::string two = PlugBoard("1-2", "MQB2", second);
    REQUIRE_LINK(two);
    r = Tool({"status"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "and 2 are attached: MQB1 (" + one + "), MQB2 (" + two + ")")) << r.err;
    EXPECT_EQ(first->Counters().FramesReceived + second->Counters().FramesReceived, 0u);
    r = Tool({"--serial", "MQB2", "--json", "info"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "\"port\":\"" + two + "\"")) << r.out;
    r = Tool({"--serial", "MQB9", "info"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "no USB bridge with serial number MQB9 is attached")) << r.err;
}

TEST_F(BridgeChoice, MonitorWithReconnectGoesOnAcrossAnUnplug) {
    std::unique_ptr<VirtualBoard> board;
    const std::string first = PlugBoard("1-1", "MQB1", board);
    REQUIRE_LINK(first);
    ASSERT_EQ(Tool({"--serial", "MQB1", "config", "ReplyPeriod", "50"}).code, 0);

    // Pulled out after a second; back after two, on another port, with a
    // board that starts afresh.
    std::unique_ptr<VirtualBoard> again;
    std::string second;
    std::thread bridge([&] {
        std::this_thread::sleep_for(1s);
        Unplug("1-1", first);
        board.reset();
        std::this_thread::sleep_for(1s);
        second = PlugBoard("1-1", "MQB1", again);
    });
    const Result r = Tool({"--serial", "MQB1", "--json", "monitor", "--reconnect", "--for", "4", "--values", "Output"});
    bridge.join();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "lost the board")) << r.err;
    EXPECT_TRUE(Has(r.err, "waiting for bridge MQB1 to come back")) << r.err;
    EXPECT_TRUE(Has(r.err, "bridge MQB1 is back on " + second + ": monitoring again")) << r.err;
    EXPECT_TRUE(Has(r.out, "\"reconnects\":1")) << r.out;
    EXPECT_GT(again->Counters().PeriodicSent, 0u);  // the new board was asked for its replies
    std::this_thread::sleep_for(100ms);
    const std::uint64_t sent = again->Counters().PeriodicSent;
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(again->Counters().PeriodicSent, sent) << "the replies are stopped at the end";

    // Without --reconnect the unplug ends the monitor with the reason.
    std::thread pull([&] {
        std::this_thread::sleep_for(500ms);
        Unplug("1-1", second);
        again.reset();
    });
    const Result ended = Tool({"--serial", "MQB1", "monitor", "--for", "5"});
    pull.join();
    EXPECT_EQ(ended.code, 1);
    EXPECT_TRUE(Has(ended.err, "hung up")) << ended.err;
}

TEST_F(BridgeChoice, MonitorWithReconnectEndsAtItsTimeWhileTheBridgeStaysAway) {
    std::unique_ptr<VirtualBoard> board;
    const std::string tty = PlugBoard("1-1", "MQB1", board);
    REQUIRE_LINK(tty);
    std::thread pull([&] {
        std::this_thread::sleep_for(500ms);
        Unplug("1-1", tty);
        board.reset();
    });
    // Interrupted after 8 s should it wait on past its 2 s.
    const Result r = Tool({"--serial", "MQB1", "--json", "monitor", "--reconnect", "--for", "2"}, 8000);
    pull.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "waiting for bridge MQB1 to come back")) << r.err;
    EXPECT_TRUE(Has(r.out, "\"reconnects\":0")) << r.out;
    EXPECT_LT(r.ended - r.started, 4s);
}

}  // namespace
