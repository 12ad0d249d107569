// Board::Ports over the Linux backends on a fake sysfs tree: each port with
// what the system knows about it, the bridge it belongs to, and a name too
// long for QacsOpen. Boards opened by a path, a link and a long name: the
// eleventh adapter, a far end on a pseudo-terminal that the tree describes as
// ttyUSB10 of a bridge; links in the tree's device folder, never in /dev.
#include "modelq/Board.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "far_end.hpp"
#include "sysfs_tree.hpp"

namespace {

namespace fs = std::filesystem;
using modelq::Board;
using modelq::PortInfo;
using test_support::SysfsTree;

// Two ttys hang below one USB interface folder, 1-1:1.0, so both must report the ids, serial
// number and bridge of the same device, 1-1. The missing class folder comes last because it takes
// the port list away.
TEST(Ports, EachPortWithItsDeviceAndBridge) {
    SysfsTree tree;
    const fs::path usb = tree.sys / "devices/pci0000:00/0000:00:14.0/usb1/1-1";
    // Sysfs gives ids as hexadecimal text with a newline and no 0x, so "0403\n" must come out as
    // 0x0403 and not as decimal 403.
    SysfsTree::Write(usb / "idVendor", "0403\n");
    SysfsTree::Write(usb / "idProduct", "6015\n");
    SysfsTree::Write(usb / "manufacturer", "FTDI\n");
    SysfsTree::Write(usb / "product", "FT230X Basic UART\n");
    SysfsTree::Write(usb / "serial", "MQ0042\n");
    SysfsTree::Write(usb / "1-1:1.0/bInterfaceNumber", "00\n");
    fs::create_directories(tree.sys / "bus/usb/devices");
    fs::create_directory_symlink(usb, tree.sys / "bus/usb/devices/1-1");
    for (const char* tty : {"ttyUSB0", "ttyUSB10"}) {
        fs::create_directories(usb / "1-1:1.0" / tty);
        fs::create_directories(tree.sys / "class/tty" / tty);
        // The device link is the way from the tty's name to its hardware: the parent of its target
        // is the interface folder with bInterfaceNumber, and one level higher lie the ids and the
        // serial number.
        fs::create_directory_symlink(usb / "1-1:1.0" / tty, tree.sys / "class/tty" / tty / "device");
    }

    const std::vector<PortInfo> ports = Board::Ports();
    // This has to be an ASSERT, since ports[0] and ports[1] are read below and would be out of
    // range in a shorter list.
    ASSERT_EQ(ports.size(), 2u);
    const PortInfo& p = ports[0];
    EXPECT_EQ(p.name, "ttyUSB0");
    EXPECT_TRUE(p.opens);
    EXPECT_EQ(p.kind, PortInfo::Kind::Usb);
    EXPECT_EQ(p.vendorId, 0x0403);
    EXPECT_EQ(p.productId, 0x6015);
    EXPECT_EQ(p.interfaceNumber, 0);
    EXPECT_EQ(p.product, "FT230X Basic UART");
    EXPECT_EQ(p.serialNumber, "MQ0042");
    EXPECT_EQ(p.location, "1-1:1.0");
    EXPECT_EQ(p.bridge, "MQ0042");
    // The bridge field tells which bridge a port belongs to, while bridgePort singles out a port
    // of it: ttyUSB10 has the same bridge but gets false below.
    EXPECT_TRUE(p.bridgePort);
    // A name too long for QacsOpen opens all the same.
    EXPECT_EQ(ports[1].name, "ttyUSB10");
    EXPECT_TRUE(ports[1].opens);
    EXPECT_EQ(ports[1].bridge, "MQ0042");
    EXPECT_FALSE(ports[1].bridgePort);
    EXPECT_EQ(Board::PortNames(), (std::vector<std::string>{"ttyUSB0", "ttyUSB10"}));

    // Only the links go, as remove_all does not follow them. A system without the class folder
    // must give an error, not an empty list.
    fs::remove_all(tree.sys / "class");
    EXPECT_THROW(Board::Ports(), modelq::PortError);
}

TEST(OpenByPath, TheEleventhAdapterByItsBridgeByItsLinkAndByName) {
    farend::FarEnd end(farend::Options{.answer = true});
    SysfsTree tree;
    const fs::path dev = tree.UseDeviceFolder();
    // The bridge MQ11 with its tty ttyUSB10, whose device number is that of
    // the far end's pseudo-terminal.
    const fs::path usb = tree.sys / "devices/pci0000:00/usb1/1-11";
    SysfsTree::Write(usb / "idVendor", "0403\n");
    SysfsTree::Write(usb / "idProduct", "6001\n");
    SysfsTree::Write(usb / "serial", "MQ11\n");
    const fs::path tty = usb / "1-11:1.0/ttyUSB10";
    fs::create_directories(tty / "tty/ttyUSB10");
    fs::create_directories(tree.sys / "bus/usb/devices");
    fs::create_directory_symlink(usb, tree.sys / "bus/usb/devices/1-11");
    fs::create_directories(tree.sys / "class/tty/ttyUSB10");
    fs::create_directory_symlink(tty, tree.sys / "class/tty/ttyUSB10/device");
    fs::create_directory_symlink(tree.sys / "class/tty", tty / "tty/ttyUSB10/subsystem");
    fs::create_directory_symlink(tty, tty / "tty/ttyUSB10/device");
    struct stat info {};
    // The number wanted is st_rdev, that of the terminal node itself; st_dev would be that of the
    // file system holding it.
    ASSERT_EQ(stat(("/dev/" + end.PortName()).c_str(), &info), 0);
    fs::create_directories(tree.sys / "dev/char");
    // Sysfs finds a character device by a link named major:minor. For a terminal numbered 136:5
    // the link is dev/char/136:5, and it leads to ttyUSB10 of the bridge.
    fs::create_directory_symlink(
        tty / "tty/ttyUSB10",
        tree.sys / "dev/char" / (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev))));
    fs::create_directories(dev / "serial/by-id");
    fs::create_symlink("/dev/" + end.PortName(), dev / "ttyUSB10");
    // A relative target counts from the link's own folder, so two steps up from serial/by-id is
    // dev. Opening it thus passes through dev/ttyUSB10 to the pseudo-terminal.
    fs::create_symlink("../../ttyUSB10", dev / "serial/by-id/usb-MQ_Bridge_MQ11-if00-port0");

    for (const modelq::BoardOptions& options :
         {modelq::BoardOptions{.bridge = "MQ11"}, modelq::BoardOptions{.port = "ttyUSB10"},
          modelq::BoardOptions{.port = (dev / "ttyUSB10").string()},
          modelq::BoardOptions{.port = (dev / "serial/by-id/usb-MQ_Bridge_MQ11-if00-port0").string()}}) {
        SCOPED_TRACE(options.bridge + options.port);
        Board board(options);
        // Whichever way the board was opened, the name reported is the adapter's, neither that of
        // the link nor that of the pseudo-terminal.
        EXPECT_EQ(board.Port(), "ttyUSB10");
        EXPECT_EQ(board.Drive(100), 100);  // the far end answers every request
    }
    const std::vector<modelq::BridgeInfo> bridges = Board::Bridges();
    ASSERT_EQ(bridges.size(), 1u);
    EXPECT_EQ(bridges[0].port, "ttyUSB10");
}

TEST(OpenByPath, WhatIsNoSerialPortIsRefusedWithWhatItIs) {
    // This is an array and not a pointer to a literal, because mkdtemp writes the folder's real
    // name over the X characters.
    char pattern[] = "/tmp/modelq-ports-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const std::string file = (folder / "file").string(), dangling = (folder / "by-id-link").string();
    SysfsTree::Write(file, "x");
    // From inside /tmp/modelq-ports-abc, for example, the link leads to
    // /tmp/modelq-ports-abc-gone/ttyUSB3. The message must show this resolved path, not the
    // relative text stored in the link.
    fs::create_symlink("../" + folder.filename().string() + "-gone/ttyUSB3", dangling);
    struct Row {
        std::string port;
        modelq::PortError::Reason reason;
        std::string message;  // a part of the message
    };
    const Row rows[] = {
        {"/dev/null", modelq::PortError::Reason::NotATerminal, "/dev/null is no serial port: its class is mem"},
        {"/dev/tty", modelq::PortError::Reason::NotATerminal, "has no serial device behind it"},
        {"/dev/stdin", modelq::PortError::Reason::NotATerminal, "a descriptor of this process"},
        {"/", modelq::PortError::Reason::NotATerminal, "/ is no serial port: it is a directory"},
        {file, modelq::PortError::Reason::NotATerminal, file + " is no serial port: it is a regular file"},
        {dangling, modelq::PortError::Reason::Missing,
         "(the link leads to " + folder.string() + "-gone/ttyUSB3, which is not there)"},
        {"/dev/ttyMQ-none", modelq::PortError::Reason::Missing, "/dev/ttyMQ-none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        try {
            Board board({.port = row.port});
            // ADD_FAILURE lets the remaining rows run and the folder be removed; FAIL would return
            // from the test here.
            ADD_FAILURE() << "opened";
        } catch (const modelq::PortError& e) {
            EXPECT_EQ(e.Why(), row.reason);
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
    }
    // The path resolves to /dev/null, yet the error is ArgumentError and not the PortError of the
    // first row: it is refused for how it is written.
    EXPECT_THROW(Board({.port = "/dev/../dev/null"}), modelq::ArgumentError);
    fs::remove_all(folder);
}

}  // namespace
