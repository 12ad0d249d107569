// The Linux port listing on a fake sysfs tree: which ttys are listed, in which
// order, and that a name too long for an entry leaves out that port alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qacs.h"
#include "sysfs_tree.hpp"

namespace {

namespace fs = std::filesystem;

class FakeTtyClass : public ::testing::Test {
protected:
    // A tty; `device` false: a virtual one; `uartType` the serial core's type attribute.
    void Tty(const std::string& name, bool device = true, const char* uartType = nullptr) {
        const fs::path dir = tree_.sys / "class/tty" / name;
        fs::create_directories(dir);
        if (device) fs::create_directories(dir / "device");
        if (uartType) test_support::SysfsTree::Write(dir / "type", std::string(uartType) + "\n");
    }
    std::vector<std::string> Listed(std::int32_t expected = QACS_None) {
        char names[256][8];
        std::memset(names, 0x7E, sizeof names);
        std::uint32_t count = 999;
        EXPECT_EQ(QacsGetPortNames(&count, names[0]), expected);
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < count && i < 256; ++i) out.emplace_back(names[i], strnlen(names[i], 8));
        return out;
    }
    test_support::SysfsTree tree_;
};

TEST_F(FakeTtyClass, ListsDeviceBackedTtysInNaturalOrder) {
    Tty("ttyUSB0");
    Tty("ttyS10", true, "4");
    Tty("ttyS2", true, "4");
    Tty("ttyS3", true, "0");  // no UART answered there
    Tty("ttyACM0");
    Tty("tty0", false);
    Tty("ptmx", false);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"ttyACM0", "ttyS2", "ttyS10", "ttyUSB0"}));
}

TEST_F(FakeTtyClass, NamesTooLongForAnEntryAreLeftOutAndTheRestListed) {
    // Machines with many adapters: ttyUSB10 and beyond cannot be held by an
    // 8-byte entry, nor opened by that name.
    for (const char* name : {"ttyUSB0", "ttyUSB9", "ttyUSB10", "ttyACM12", "ttyUSB123"}) Tty(name);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"ttyUSB0", "ttyUSB9"}));
    std::int32_t index = 42;
    EXPECT_EQ(QacsOpen("ttyUSB10", 115200, &index), QACS_SetPortParameter);
    EXPECT_EQ(index, 42);
}

TEST_F(FakeTtyClass, NoTtyClassIsAListThatCannotBeOpened) {
    fs::remove_all(tree_.sys / "class");
    std::uint32_t count = 77;
    char names[8];
    EXPECT_EQ(QacsGetPortNames(&count, names), QACS_RegOpenFailed);
    EXPECT_EQ(count, 77u);
}

}  // namespace
