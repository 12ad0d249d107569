// Without the driver library installed, every bridge call fails cleanly.
// This program never points the DLL search at the stand-in.
#include <gtest/gtest.h>

#include <cstring>

#include "qacs.h"
#include "win_support.h"

TEST(BridgeWithoutDriver, CallsFail) {
    ASSERT_EQ(GetModuleHandleA("FTD2XX.dll"), nullptr);
    HMODULE probe = LoadLibraryA("FTD2XX.dll");
    if (probe != nullptr) {
        FreeLibrary(probe);
        GTEST_SKIP() << "a driver library FTD2XX.dll is installed on this machine";
    }
    static char entries[QACS_MAX_PORTS][QACS_SERIAL_SIZE];
    std::uint32_t count = 0xDEAD;
    EXPECT_EQ(QacsGetSerialNumbers(&count, &entries[0][0]), -102);
    EXPECT_EQ(count, 0xDEADu);
    char name[8];
    std::memset(name, 0x7F, sizeof name);
    EXPECT_EQ(QacsGetVcpPortName("SN0001", name), -104);
    EXPECT_EQ(name[0], 0x7F);
    EXPECT_EQ(QacsHardwareReset("SN0001"), -104);
    EXPECT_EQ(QacsDeafultBoot("SN0001"), -104);
}
