// Board::Ports over the Linux backends on a fake sysfs tree: each port with
// what the system knows about it, the bridge it belongs to, and a name too
// long to be opened.
#include "modelq/Board.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sysfs_tree.hpp"

namespace {

namespace fs = std::filesystem;
using modelq::Board;
using modelq::PortInfo;
using test_support::SysfsTree;

TEST(Ports, EachPortWithItsDeviceAndBridge) {
    SysfsTree tree;
    const fs::path usb = tree.sys / "devices/pci0000:00/0000:00:14.0/usb1/1-1";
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
        fs::create_directory_symlink(usb / "1-1:1.0" / tty, tree.sys / "class/tty" / tty / "device");
    }

    const std::vector<PortInfo> ports = Board::Ports();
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
    EXPECT_TRUE(p.bridgePort);
    EXPECT_EQ(ports[1].name, "ttyUSB10");
    EXPECT_FALSE(ports[1].opens);
    EXPECT_EQ(ports[1].bridge, "MQ0042");
    EXPECT_FALSE(ports[1].bridgePort);
    // The names that can be opened are the port names.
    EXPECT_EQ(Board::PortNames(), std::vector<std::string>{"ttyUSB0"});

    fs::remove_all(tree.sys / "class");
    EXPECT_THROW(Board::Ports(), modelq::PortError);
}

}  // namespace
