// Without the driver library installed, every bridge call fails cleanly.
// This program never points the DLL search at the stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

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

// A driver library in the current directory is not loaded: only the
// application's folder, the system folders and added folders are searched.
TEST(BridgeWithoutDriver, PlantedLibraryInCurrentDirectoryIsNotLoaded) {
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe, n);
    dir = dir.substr(0, dir.find_last_of("\\/"));
    const std::string standin = dir + "\\standin\\FTD2XX.dll";
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string planted = std::string(temp) + "planted-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(planted.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string copy = planted + "\\FTD2XX.dll";
    ASSERT_TRUE(CopyFileA(standin.c_str(), copy.c_str(), FALSE)) << standin;
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(planted.c_str()));
    // Were the planted copy loaded, it would have one bridge to list, so the result would differ
    // from -102.
    SetEnvironmentVariableA("STANDIN_FTD2XX_DEVICES", "SN0001=7");
    static char entries[QACS_MAX_PORTS][QACS_SERIAL_SIZE];
    std::uint32_t count = 0xDEAD;
    const std::int32_t result = QacsGetSerialNumbers(&count, &entries[0][0]);
    // The checks wait until the clean-up is done. The order matters: Windows does not remove a
    // directory that is the process's current one, and RemoveDirectoryA needs it empty.
    SetCurrentDirectoryA(previous);
    SetEnvironmentVariableA("STANDIN_FTD2XX_DEVICES", nullptr);
    DeleteFileA(copy.c_str());
    RemoveDirectoryA(planted.c_str());
    EXPECT_EQ(result, -102);
    EXPECT_EQ(GetModuleHandleA("FTD2XX.dll"), nullptr);
}
