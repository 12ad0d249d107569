// The Linux bridge backend's sysfs reading on a fake tree: which devices are
// bridges, their serial numbers and tty names. No USB device backs the tree,
// so opening a bridge for its pins fails (-104), with libusb-1.0 or without.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qacs.h"

namespace qacs::platform::linux_bridge {
void SetSysfsRoot(const char* root);
}

namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qacs-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        devices_ = root_ / "bus/usb/devices";
        fs::create_directories(devices_);
        qacs::platform::linux_bridge::SetSysfsRoot(root_.c_str());
    }
    void TearDown() override {
        qacs::platform::linux_bridge::SetSysfsRoot("/sys");
        fs::remove_all(root_);
    }
    void Write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // A USB device with its attributes; `tty` is a path below its first interface.
    void Device(const std::string& name, const char* vendor, const char* serial, const std::string& tty = "") {
        const fs::path dir = devices_ / name;
        fs::create_directories(dir);
        Write(dir / "idVendor", std::string(vendor) + "\n");
        if (serial) Write(dir / "serial", std::string(serial) + "\n");
        Write(dir / "busnum", "1\n");
        Write(dir / "devnum", "9\n");
        if (!tty.empty()) fs::create_directories(dir / (name + ":1.0") / tty);
    }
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
    fs::path root_, devices_;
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
    fs::remove_all(root_ / "bus");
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

TEST_F(FakeSysfs, PinsOfAListedBridgeThatCannotBeOpenedGiveOpenFailedAtOnce) {
    StandardTree();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QacsHardwareReset("A10K1234"), QACS_UsbOpenFailed);
    EXPECT_EQ(QacsDeafultBoot("A10K1234"), QACS_UsbOpenFailed);
    EXPECT_EQ(QacsHardwareReset("NO-SUCH"), QACS_UsbOpenFailed);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 500);
}

}  // namespace
