// The Linux bridge backend on a fake sysfs tree: which devices are bridges,
// their serial numbers and tty names, and which device node the pins go to.
// No USB device backs the tree: a node is a plain file, which refuses the
// control request, unless the test's stand-in for ioctl takes the request.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qacs.h"
#include "sysfs_tree.hpp"

namespace {

// One control request as the backend handed it to the kernel.
struct Control {
    int fd;
    std::string node;  // the path of the descriptor it was sent on
    usbdevfs_ctrltransfer request;
};

// Every control request is recorded; while g_takeControl is true the
// stand-in takes it, otherwise the kernel answers it.
bool g_takeControl = false;
std::vector<Control> g_controls;

bool Closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

std::string DescriptorPath(int fd) {
    char link[64];
    char target[4096] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// Stands in for the C library's ioctl within this test program: the backend's
// control requests are recorded when the test asks for it, and every other
// request goes to the kernel as usual.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (request == USBDEVFS_CONTROL) {
        g_controls.push_back({fd, DescriptorPath(fd), *static_cast<usbdevfs_ctrltransfer*>(argument)});
        if (g_takeControl) return 0;
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, argument));
}

namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        devices_ = tree_.sys / "bus/usb/devices";
        nodes_ = tree_.nodes;
        fs::create_directories(devices_);
        g_takeControl = false;
        g_controls.clear();
    }
    void TearDown() override { g_takeControl = false; }
    static void Write(const fs::path& path, const std::string& text) { test_support::SysfsTree::Write(path, text); }
    // A USB device with its attributes; `tty` is a path below its first interface.
    void Device(const std::string& name, const char* vendor, const char* serial, const std::string& tty = "",
                const char* busnum = "1", const char* devnum = "9") {
        const fs::path dir = devices_ / name;
        fs::create_directories(dir);
        Write(dir / "idVendor", std::string(vendor) + "\n");
        if (serial) Write(dir / "serial", std::string(serial) + "\n");
        if (busnum) Write(dir / "busnum", std::string(busnum) + "\n");
        if (devnum) Write(dir / "devnum", std::string(devnum) + "\n");
        if (!tty.empty()) fs::create_directories(dir / (name + ":1.0") / tty);
    }
    // A device node: a plain file, which the kernel's ioctl refuses.
    void Node(const std::string& relative) { Write(nodes_ / relative, ""); }
    void StandardTree() {
        Device("usb1", "1d6b", "0000:00:14.0");
        Device("1-1", "0403", "A10K1234", "ttyUSB0/tty/ttyUSB0");
        Device("1-2", "0403", "B2", "tty/ttyACM3");
        Device("1-3", "0403", nullptr, "ttyUSB1");             // no serial number
        Device("1-4", "1d6b", "OTHERVENDOR", "ttyUSB2");       // not a bridge
        Device("1-5", "0403", "SIXTEEN-CHARS-XX", "ttyUSB3");  // does not fit an entry
        Device("2-1", "0403", "NOTTY");
        Device("2-2", "0403", "LONGTTY", "ttyUSB1000");
        fs::create_directories(devices_ / "1-1:1.0");  // interfaces are listed too
    }
    test_support::SysfsTree tree_;
    fs::path devices_, nodes_;
};

TEST_F(FakeSysfs, ListsBridgesWithSerialNumbersInNameOrder) {
    StandardTree();
    std::vector<char> entries(8 * QACS_SERIAL_SIZE, '\x5A');
    uint32_t count = 0;
    ASSERT_EQ(QacsGetSerialNumbers(&count, entries.data()), QACS_None);
    ASSERT_EQ(count, 4u);
    EXPECT_STREQ(entries.data(), "A10K1234");
    EXPECT_STREQ(entries.data() + 16, "B2");
    EXPECT_STREQ(entries.data() + 32, "NOTTY");
    EXPECT_STREQ(entries.data() + 48, "LONGTTY");
    EXPECT_EQ(entries[64], '\x5A');
}

TEST_F(FakeSysfs, ListingWithoutUsbAndWithABrokenTree) {
    fs::remove_all(tree_.sys / "bus");
    uint32_t count = 77;
    char entry[16];
    EXPECT_EQ(QacsGetSerialNumbers(&count, entry), QACS_None);
    EXPECT_EQ(count, 0u);

    Write(devices_, "not a directory");
    count = 77;
    EXPECT_EQ(QacsGetSerialNumbers(&count, entry), QACS_GetSNumberCount);
    EXPECT_EQ(count, 77u);
}

TEST_F(FakeSysfs, PortNames) {
    StandardTree();
    struct Row {
        const char* serial;
        int32_t code;
        const char* name;
    };
    const Row rows[] = {
        {"A10K1234", QACS_None, "ttyUSB0"},      {"B2", QACS_None, "ttyACM3"},
        {"NOTTY", QACS_UsbGetConfig, "keep"},    {"LONGTTY", QACS_UsbGetConfig, "keep"},
        {"", QACS_UsbOpenFailed, "keep"},        {"OTHERVENDOR", QACS_UsbOpenFailed, "keep"},
        {"A10K123", QACS_UsbOpenFailed, "keep"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.serial);
        char name[8] = "keep";
        EXPECT_EQ(QacsGetVcpPortName(row.serial, name), row.code);
        EXPECT_STREQ(name, row.name);
    }
}

TEST_F(FakeSysfs, PinsGoToTheNodeThatBusAndDeviceNumberName) {
    StandardTree();
    Device("3-1", "0403", "FAR", "ttyUSB4", "3", "12");
    Device("3-2", "0403", "NOBUS", "ttyUSB5", nullptr, "4");
    Device("3-3", "0403", "BADNUM", "ttyUSB6", "3", "x7");
    Node("001/012");  // the numbers crossed over: no node of 3-1
    Node("003/009");
    fs::create_directories(nodes_ / "004/004");  // a node that cannot be opened for writing

    const auto start = std::chrono::steady_clock::now();
    struct Row {
        const char* serial;
        int32_t code;
    };
    const Row rows[] = {
        {"A10K1234", QACS_UsbOpenFailed},  // no node 001/009
        {"FAR", QACS_UsbOpenFailed},       // no node 003/012
        {"NOBUS", QACS_UsbOpenFailed},    {"BADNUM", QACS_UsbOpenFailed}, {"NO-SUCH", QACS_UsbOpenFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.serial);
        EXPECT_EQ(QacsHardwareReset(row.serial), row.code);
        EXPECT_EQ(QacsDeafultBoot(row.serial), row.code);
    }
    Device("4-4", "0403", "DIR", "", "4", "4");
    EXPECT_EQ(QacsHardwareReset("DIR"), QACS_UsbOpenFailed);
    EXPECT_TRUE(g_controls.empty());  // nothing was sent anywhere
    // A node that opens but refuses the request: -107 on the first mask, the node closed again.
    Node("003/012");
    EXPECT_EQ(QacsHardwareReset("FAR"), QACS_UsbSetFunction);
    EXPECT_EQ(QacsDeafultBoot("FAR"), QACS_UsbSetFunction);
    ASSERT_EQ(g_controls.size(), 2u);
    for (const Control& c : g_controls) {
        EXPECT_EQ(c.node, fs::canonical(nodes_ / "003/012").string());
        EXPECT_TRUE(Closed(c.fd));
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 500);  // every failure comes before the first wait
}

TEST_F(FakeSysfs, ResetSendsTheSetBitModeVendorRequestPerMask) {
    Device("1-1", "0403", "A10K1234", "ttyUSB0", "2", "17");
    Node("002/017");
    g_takeControl = true;
    ASSERT_EQ(QacsHardwareReset("A10K1234"), QACS_None);
    g_takeControl = false;
    ASSERT_EQ(g_controls.size(), 2u);
    const std::uint16_t values[] = {0x20F1, 0x20F0};  // bit-bang mode 0x20, then the mask
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const usbdevfs_ctrltransfer& r = g_controls[i].request;
        EXPECT_EQ(g_controls[i].node, fs::canonical(nodes_ / "002/017").string());
        EXPECT_EQ(r.bRequestType, 0x40);  // host to device, vendor, device
        EXPECT_EQ(r.bRequest, 0x0B);      // set bit mode
        EXPECT_EQ(r.wValue, values[i]);
        EXPECT_EQ(r.wIndex, 1);  // the first interface
        EXPECT_EQ(r.wLength, 0);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.timeout, 1000u);
        EXPECT_TRUE(Closed(g_controls[i].fd));  // the node is closed again
    }
}

}  // namespace
