// Port details from the Linux backends on a fake sysfs tree laid out as the
// kernel lays it out: device folders under devices/, the tty class and the
// USB bus pointing into them by links. Which ports are listed and in which
// order, what is read about each, and which bridge each belongs to.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qacs.h"
#include "sysfs_tree.hpp"

namespace {

namespace fs = std::filesystem;

class PortDetailsSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(sys_ / "class/tty");
        fs::create_directories(sys_ / "bus/usb/devices");
    }
    static void Write(const fs::path& path, const std::string& text) {
        test_support::SysfsTree::Write(path, text + "\n");
    }
    // A USB device below the host controller, linked from bus/usb/devices.
    // Attributes given as nullptr are missing.
    fs::path Usb(const std::string& name, const char* vendor, const char* product, const char* manufacturer = nullptr,
                 const char* productName = nullptr, const char* serial = nullptr) {
        const fs::path dir = sys_ / "devices/pci0000:00/0000:00:14.0/usb1" / name;
        fs::create_directories(dir);
        if (vendor) Write(dir / "idVendor", vendor);
        if (product) Write(dir / "idProduct", product);
        if (manufacturer) Write(dir / "manufacturer", manufacturer);
        if (productName) Write(dir / "product", productName);
        if (serial) Write(dir / "serial", serial);
        fs::create_directory_symlink(dir, sys_ / "bus/usb/devices" / name);
        return dir;
    }
    fs::path Interface(const fs::path& usb, const std::string& name, const char* number) {
        const fs::path dir = usb / name;
        Write(dir / "bInterfaceNumber", number);
        return dir;
    }
    // A device folder with the links of its bus and of the driver that bound to it.
    fs::path Device(const fs::path& dir, const char* driver = nullptr, const char* bus = "platform") {
        fs::create_directories(dir);
        const fs::path subsystem = sys_ / "bus" / bus;
        fs::create_directories(subsystem / "drivers");
        fs::create_directory_symlink(subsystem, dir / "subsystem");
        if (driver) {
            fs::create_directories(subsystem / "drivers" / driver);
            fs::create_directory_symlink(subsystem / "drivers" / driver, dir / "driver");
        }
        return dir;
    }
    // A tty of the tty class, backed by `device`; `uartType` the serial core's type.
    void Tty(const std::string& name, const fs::path& device, const char* uartType = nullptr) {
        const fs::path dir = sys_ / "class/tty" / name;
        fs::create_directories(dir);
        fs::create_directory_symlink(device, dir / "device");
        if (uartType) Write(dir / "type", uartType);
    }
    // The kernel's layout of a USB serial converter's port: interface/ttyUSBn/.
    void UsbSerialPort(const fs::path& interface, const std::string& tty, const char* driver) {
        Tty(tty, Device(interface / tty, driver));
    }

    // A machine with three bridges (one of two ports, one whose tty name is
    // too long for an entry), a CDC-ACM device, a mainboard UART, a UART
    // that is not there and a virtual console.
    void Machine() {
        const fs::path ft232 = Usb("1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A10K1234");
        UsbSerialPort(Interface(ft232, "1-1:1.0", "00"), "ttyUSB0", "ftdi_sio");
        const fs::path dual = Usb("1-2", "0403", "6010", "FTDI", "Dual RS232-HS", "DUAL");
        UsbSerialPort(Interface(dual, "1-2:1.1", "01"), "ttyUSB2", "ftdi_sio");
        UsbSerialPort(Interface(dual, "1-2:1.0", "00"), "ttyUSB1", "ftdi_sio");
        const fs::path many = Usb("1-3", "0403", "6015", "FTDI", "FT230X Basic UART", "B2");
        UsbSerialPort(Interface(many, "1-3:1.0", "00"), "ttyUSB10", "ftdi_sio");
        // CDC-ACM: the tty hangs below the interface, to which the driver bound.
        const fs::path pico = Usb("1-4", "2e8a", "000a", "Ünïcode ツール", "Pico", "E6605838");
        const fs::path acm = Device(Interface(pico, "1-4:1.0", "00"), "cdc_acm");
        fs::create_directories(acm / "tty/ttyACM0");
        Tty("ttyACM0", acm);
        // A UART with the serial core's controller and port devices below it.
        const fs::path pnp = Device(sys_ / "devices/pnp0/00:01", "serial", "pnp");
        Device(pnp / "00:01:0", "ctrl", "serial-base");
        Tty("ttyS0", Device(pnp / "00:01:0/00:01:0.0", "port", "serial-base"), "4");
        Tty("ttyS1", Device(sys_ / "devices/platform/serial8250"), "0");
        fs::create_directories(sys_ / "class/tty/tty0");
    }

    struct Listing {
        std::int32_t rc = 1;
        std::uint32_t count = 0;
        std::vector<QACS_PORT_DETAIL> records;
    };
    static Listing Details(std::uint32_t capacity = 16) {
        Listing l;
        l.records.resize(capacity);
        std::memset(l.records.data(), 0x5A, capacity * sizeof(QACS_PORT_DETAIL));
        l.count = 0xDEAD;
        l.rc = QacsGetPortDetails(capacity, l.records.data(), &l.count);
        return l;
    }
    static std::vector<std::string> Names(const Listing& l) {
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < l.count && i < l.records.size(); ++i) names.emplace_back(l.records[i].Name);
        return names;
    }
    test_support::SysfsTree tree_;
    const fs::path sys_ = tree_.sys;
};

TEST_F(PortDetailsSysfs, ListsEveryPortWithWhatSysfsKnows) {
    Machine();
    const Listing l = Details();
    ASSERT_EQ(l.rc, QACS_None);
    ASSERT_EQ(Names(l), (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB10"}));

    const QACS_PORT_DETAIL& acm = l.records[0];
    EXPECT_EQ(acm.Kind, QACS_PORT_KIND_USB);
    EXPECT_EQ(acm.VendorId, 0x2E8A);
    EXPECT_EQ(acm.ProductId, 0x000A);
    EXPECT_STREQ(acm.Manufacturer, "Ünïcode ツール");
    EXPECT_STREQ(acm.Product, "Pico");
    EXPECT_STREQ(acm.SerialNumber, "E6605838");
    EXPECT_STREQ(acm.Location, "1-4:1.0");
    EXPECT_STREQ(acm.Driver, "cdc_acm");
    EXPECT_EQ(acm.Interface, 0);
    EXPECT_STREQ(acm.BridgeSerial, "");  // not the bridge vendor's
    EXPECT_EQ(acm.BridgePort, 0);
    EXPECT_EQ(acm.NameFits, 1);

    const QACS_PORT_DETAIL& uart = l.records[1];
    EXPECT_EQ(uart.Kind, QACS_PORT_KIND_OTHER);
    EXPECT_STREQ(uart.Location, "00:01");
    EXPECT_STREQ(uart.Driver, "serial");
    EXPECT_EQ(uart.VendorId, 0);
    EXPECT_EQ(uart.Interface, 0xFF);
    EXPECT_STREQ(uart.Manufacturer, "");

    const QACS_PORT_DETAIL& ft = l.records[2];
    EXPECT_EQ(ft.Kind, QACS_PORT_KIND_USB);
    EXPECT_EQ(ft.VendorId, 0x0403);
    EXPECT_EQ(ft.ProductId, 0x6001);
    EXPECT_STREQ(ft.Manufacturer, "FTDI");
    EXPECT_STREQ(ft.Product, "FT232R USB UART");
    EXPECT_STREQ(ft.SerialNumber, "A10K1234");
    EXPECT_STREQ(ft.Location, "1-1:1.0");
    EXPECT_STREQ(ft.Driver, "ftdi_sio");
    EXPECT_STREQ(ft.BridgeSerial, "A10K1234");
    EXPECT_EQ(ft.BridgePort, 1);

    // Both ports of the two-port bridge belong to it; the first interface's
    // is the one QacsGetVcpPortName names.
    EXPECT_STREQ(l.records[3].BridgeSerial, "DUAL");
    EXPECT_EQ(l.records[3].BridgePort, 1);
    EXPECT_EQ(l.records[3].Interface, 0);
    EXPECT_STREQ(l.records[4].BridgeSerial, "DUAL");
    EXPECT_EQ(l.records[4].BridgePort, 0);
    EXPECT_EQ(l.records[4].Interface, 1);
    EXPECT_STREQ(l.records[4].Location, "1-2:1.1");

    // Too long for an entry: listed here, flagged, and the port of its bridge,
    // which the query of any length gives and the 8-byte one cannot.
    const QACS_PORT_DETAIL& many = l.records[5];
    EXPECT_EQ(many.NameFits, 0);
    EXPECT_STREQ(many.BridgeSerial, "B2");
    EXPECT_EQ(many.BridgePort, 1);
    char port[QACS_NAME_SIZE] = "kept";
    EXPECT_EQ(QacsGetVcpPortName("B2", port), QACS_UsbGetConfig);
    EXPECT_STREQ(port, "kept");
    char path[QACS_DETAIL_NAME_SIZE] = "kept";
    EXPECT_EQ(QacsGetVcpPortPath("B2", path, sizeof path), QACS_None);
    EXPECT_STREQ(path, many.Name);
    // Room for the name but not its terminator: nothing written.
    char tight[QACS_DETAIL_NAME_SIZE] = "kept";
    EXPECT_EQ(QacsGetVcpPortPath("B2", tight, static_cast<std::uint32_t>(std::strlen(many.Name))), QACS_UsbGetConfig);
    EXPECT_STREQ(tight, "kept");
    EXPECT_EQ(QacsGetVcpPortPath("B2", nullptr, sizeof path), QACS_UsbGetConfig);
    EXPECT_EQ(QacsGetVcpPortPath("NOT-THERE", path, sizeof path), QACS_UsbOpenFailed);

    // The name listing is the same, less the name that does not fit.
    char names[16][QACS_NAME_SIZE];
    std::uint32_t count = 0;
    ASSERT_EQ(QacsGetPortNames(&count, names[0]), QACS_None);
    std::vector<std::string> listed(names, names + count);
    EXPECT_EQ(listed, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB1", "ttyUSB2"}));
}

TEST_F(PortDetailsSysfs, CapacityBoundsWhatIsWritten) {
    Machine();
    Listing l = Details(2);
    ASSERT_EQ(l.rc, QACS_None);
    EXPECT_EQ(l.count, 6u);
    EXPECT_STREQ(l.records[1].Name, "ttyS0");

    std::uint32_t count = 0;
    EXPECT_EQ(QacsGetPortDetails(0, nullptr, &count), QACS_None);
    EXPECT_EQ(count, 6u);

    count = 77;
    QACS_PORT_DETAIL one;
    EXPECT_EQ(QacsGetPortDetails(1, nullptr, &count), QACS_InvalidValue);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(QacsGetPortDetails(1, &one, nullptr), QACS_InvalidValue);
}

TEST_F(PortDetailsSysfs, WhatSysfsDoesNotSayIsNotKnown) {
    // A USB device with unreadable IDs and no strings, the tty straight on its
    // interface without a driver link, and an interface number out of range.
    const fs::path odd = Usb("2-1", "zz", "12345");
    fs::create_directories(odd / "2-1:1.0/tty/ttyACM5");
    Write(odd / "2-1:1.0/bInterfaceNumber", "ff");
    Tty("ttyACM5", odd / "2-1:1.0");
    // A tty whose device is the USB device itself.
    Tty("ttyGS0", Usb("2-2", "1d6b", "0104", nullptr, nullptr, "gadget"));
    const Listing l = Details();
    ASSERT_EQ(l.rc, QACS_None);
    ASSERT_EQ(Names(l), (std::vector<std::string>{"ttyACM5", "ttyGS0"}));
    EXPECT_EQ(l.records[0].Kind, QACS_PORT_KIND_USB);
    EXPECT_EQ(l.records[0].VendorId, 0);
    EXPECT_EQ(l.records[0].ProductId, 0);
    EXPECT_EQ(l.records[0].Interface, 0xFF);
    EXPECT_STREQ(l.records[0].Driver, "");
    EXPECT_STREQ(l.records[0].Product, "");
    EXPECT_STREQ(l.records[0].Location, "2-1:1.0");
    EXPECT_STREQ(l.records[1].Location, "2-2");
    EXPECT_STREQ(l.records[1].SerialNumber, "gadget");
    EXPECT_EQ(l.records[1].VendorId, 0x1D6B);
}

TEST_F(PortDetailsSysfs, AStringWithAZeroByteEndsThere) {
    // Device firmware writes the strings; one with a zero byte inside is cut
    // there, and the rest of its field stays zero.
    const fs::path usb = Usb("3-1", "0403", "6001");
    Write(usb / "product", std::string("Board\0junk after the zero", 26));
    fs::create_directories(usb / "3-1:1.0/ttyUSB7");
    Tty("ttyUSB7", usb / "3-1:1.0/ttyUSB7");
    const Listing l = Details();
    ASSERT_EQ(l.rc, QACS_None);
    ASSERT_EQ(Names(l), std::vector<std::string>{"ttyUSB7"});
    const QACS_PORT_DETAIL& d = l.records[0];
    EXPECT_STREQ(d.Product, "Board");
    for (std::size_t i = std::strlen(d.Product); i < sizeof d.Product; ++i) EXPECT_EQ(d.Product[i], '\0') << i;
}

TEST_F(PortDetailsSysfs, NamesOfAnyLengthSortByTheValueOfTheirNumbers) {
    const fs::path uart = Device(sys_ / "devices/platform/uart");
    const std::string huge(30, '9');
    for (const std::string& name :
         std::vector<std::string>{"ttyS10", "ttyS2", "ttyS" + huge, "ttyS0" + huge.substr(1), "ttyS02"})
        Tty(name, uart);
    const Listing l = Details();
    ASSERT_EQ(l.rc, QACS_None);
    EXPECT_EQ(Names(l),
              (std::vector<std::string>{"ttyS02", "ttyS2", "ttyS10", "ttyS0" + huge.substr(1), "ttyS" + huge}));
}

TEST_F(PortDetailsSysfs, NoTtyClassFailsWithNothingWritten) {
    fs::remove_all(sys_ / "class");
    const Listing l = Details(1);
    EXPECT_EQ(l.rc, QACS_RegOpenFailed);
    EXPECT_EQ(QacsLastSystemError(), ENOENT);
    EXPECT_EQ(l.count, 0xDEADu);
    EXPECT_EQ(static_cast<unsigned char>(l.records[0].Name[0]), 0x5A);
}

}  // namespace
