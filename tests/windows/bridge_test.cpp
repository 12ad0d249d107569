// Bridge control through the driver library loaded at run time, here the
// stand-in FTD2XX.dll of tests/windows/standin, with the real Sleep: the
// stand-in logs every call with its time, so the pin sequences are checked
// as the bridge would see them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qacs.h"
#include "win_support.h"

namespace {

struct Call {
    long long us;
    std::string name;
    std::string args;
};

// Converts performance counter ticks to microseconds. The product is formed in floating point
// because ticks times a million could overflow 64 bits. At 10,000,000 ticks a second, 25,000,000
// ticks give 2,500,000.
long long NowUs() {
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return static_cast<long long>(now.QuadPart * 1000000.0 / freq.QuadPart);
}

std::string ExeDir() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/"));
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        // The library searches only the default folders and those added here.
        static const bool added = [] {
            // The static initialiser runs once per process, so the folder is added a single time
            // although SetUp runs before every test. The stored result still makes each test fail
            // if adding it failed.
            const std::string dir = ExeDir() + "\\standin";
            return AddDllDirectory(std::wstring(dir.begin(), dir.end()).c_str()) != nullptr;
        }();
        ASSERT_TRUE(added);
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process ID keep tests, and runs going on at the same time, from sharing a
        // log.
        log_ = std::string(temp) + "standin-" + info->name() + "-" + std::to_string(GetCurrentProcessId()) + ".log";
        DeleteFileA(log_.c_str());
        SetEnvironmentVariableA("STANDIN_FTD2XX_LOG", log_.c_str());
        // Entries are serial=port number. The numbers 7 and 255 give usable names, while -1 and
        // 256 lie just outside the range that QacsGetVcpPortName accepts.
        Devices("SN0001=7;SN0002=255;NOPORT=-1;BIG=256");
        // A null value deletes the variable, which clears any failure that an earlier test left
        // set in this process.
        Fail(nullptr);
        SetEnvironmentVariableA("STANDIN_FTD2XX_LIST_EXTRA", nullptr);
    }
    void TearDown() override { DeleteFileA(log_.c_str()); }

    void Devices(const char* list) { SetEnvironmentVariableA("STANDIN_FTD2XX_DEVICES", list); }
    void Fail(const char* what) { SetEnvironmentVariableA("STANDIN_FTD2XX_FAIL", what); }

    // Parses the log afresh on each call. A line "1500 setbit F1 20" becomes us 1500, name
    // "setbit" and args "F1 20". If the log does not exist, the result is empty.
    std::vector<Call> Calls() {
        std::vector<Call> out;
        std::ifstream in(log_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            Call c;
            s >> c.us >> c.name;
            std::getline(s, c.args);
            // Extraction stops at the blank after the name, so getline picks that blank up;
            // without this the fixed offsets used in Masks would be off by one.
            if (!c.args.empty() && c.args[0] == ' ') c.args.erase(0, 1);
            out.push_back(c);
        }
        return out;
    }
    // The masks set, in order, all in CBUS bit-bang mode.
    std::vector<std::string> Masks(const std::vector<Call>& calls) {
        std::vector<std::string> out;
        for (const Call& c : calls) {
            if (c.name != "setbit") continue;
            // In args such as "F1 20" the mask takes the first two characters and the mode starts
            // at offset 3.
            EXPECT_EQ(c.args.substr(3), "20") << "mode of " << c.args;
            out.push_back(c.args.substr(0, 2));
        }
        return out;
    }
    int Count(const std::vector<Call>& calls, const std::string& name) {
        int n = 0;
        for (const Call& c : calls) n += c.name == name;
        return n;
    }

    std::string log_;
};

TEST_F(Bridge, ListsSerialNumbers) {
    struct Case {
        const char* devices;
        std::vector<std::string> serials;
    } cases[] = {
        {"", {}},
        {"SN0001=7;A2B3C4D5E6F7G8H=3", {"SN0001", "A2B3C4D5E6F7G8H"}},
    };
    for (const Case& c : cases) {
        Devices(c.devices);
        char entries[QACS_MAX_PORTS][QACS_SERIAL_SIZE];
        // The filler is not zero, so even a lone terminator written past the last entry would be
        // noticed.
        std::memset(entries, 0x7F, sizeof entries);
        std::uint32_t count = 0xDEAD;
        ASSERT_EQ(QacsGetSerialNumbers(&count, &entries[0][0]), 0) << c.devices;
        ASSERT_EQ(count, c.serials.size());
        for (std::size_t i = 0; i < c.serials.size(); ++i) EXPECT_STREQ(entries[i], c.serials[i].c_str());
        EXPECT_EQ(static_cast<unsigned char>(entries[c.serials.size()][0]), 0x7F) << "no entry beyond the bridges";
    }
}

// The driver writes one entry per bridge it finds at listing time; bridges
// attached after counting must not be written past the caller's array.
TEST_F(Bridge, BridgesAttachedWhileListingStayOutOfTheCallersArray) {
    Devices("SN0001=7");
    SetEnvironmentVariableA("STANDIN_FTD2XX_LIST_EXTRA", "3");
    // One entry for the bridge that was counted and one as a guard: the extra bridges appear only
    // in the listing, and a direct write into this array would run over the second entry.
    char entries[2][QACS_SERIAL_SIZE];
    std::memset(entries, 0x7F, sizeof entries);
    std::uint32_t count = 0;
    ASSERT_EQ(QacsGetSerialNumbers(&count, &entries[0][0]), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(entries[0], "SN0001");
    for (char b : entries[1]) EXPECT_EQ(b, 0x7F);
}

TEST_F(Bridge, ListingFailures) {
    std::string many;
    // Builds "D0=1;" to "D254=1;", 255 bridges in all. That many are refused with -106 after
    // counting, before any listing call is made.
    for (int i = 0; i < 255; ++i) many.append("D").append(std::to_string(i)).append("=1;");
    struct Case {
        const char* fail;
        std::string devices;
        std::int32_t rc;
        // Whether the log must show a listing call: a failed count or too many bridges ends the
        // work before it, while error -103 comes from the listing itself.
        bool listed;
    } cases[] = {
        {"count", "SN0001=7", -102, false},
        {"list", "SN0001=7", -103, true},
        {"", many, -106, false},
    };
    for (const Case& c : cases) {
        DeleteFileA(log_.c_str());
        Fail(c.fail);
        Devices(c.devices.c_str());
        static char entries[QACS_MAX_PORTS][QACS_SERIAL_SIZE];
        std::uint32_t count = 0xDEAD;
        EXPECT_EQ(QacsGetSerialNumbers(&count, &entries[0][0]), c.rc) << c.fail;
        // For -103 the test leaves open what count holds, since by then the counting has
        // succeeded.
        if (c.rc != -103) {
            EXPECT_EQ(count, 0xDEADu) << "count untouched";
        }
        EXPECT_EQ(Count(Calls(), "list"), c.listed ? 1 : 0) << c.fail;
    }
}

TEST_F(Bridge, VcpPortName) {
    struct Case {
        const char* serial;
        const char* fail;
        std::int32_t rc;
        const char* name;  // nullptr: output untouched
    } cases[] = {
        {"SN0001", "", 0, "COM7"},
        {"SN0002", "", 0, "COM255"},
        {"NOPORT", "", -106, nullptr},
        {"BIG", "", -106, nullptr},
        {"UNKNOWN", "", -104, nullptr},
        {"SN0001", "open", -104, nullptr},
        {"SN0001", "comport", -106, nullptr},
        {"SN0001", "close", -105, nullptr},
        // A failed close after a failed query is ignored; the close comes before the number is judged.
        {"SN0001", "comport,close", -106, nullptr},
        {"NOPORT", "close", -105, nullptr},
    };
    for (const Case& c : cases) {
        DeleteFileA(log_.c_str());
        Fail(c.fail);
        char out[8];
        std::memset(out, 0x7F, sizeof out);
        EXPECT_EQ(QacsGetVcpPortName(c.serial, out), c.rc) << c.serial << " " << c.fail;
        if (c.name != nullptr) {
            // The extra byte compares the terminator too. The longest name here, "COM255", takes
            // seven of the eight bytes.
            EXPECT_EQ(std::memcmp(out, c.name, std::strlen(c.name) + 1), 0) << c.serial;
        } else {
            for (char b : out) EXPECT_EQ(b, 0x7F) << c.serial << " " << c.fail;
        }
        const auto calls = Calls();
        // A failed open is logged as well, so the -104 cases show one open more than closes; in
        // all other cases the two numbers match.
        EXPECT_EQ(Count(calls, "close"), Count(calls, "open") - (c.rc == -104 ? 1 : 0)) << "every open is closed";
    }
}

// The pin masks with the least wait before each, and the least wait between
// the last mask and the close.
struct Sequence {
    std::vector<std::string> masks;
    // Holds one element fewer than masks: gapsMs[i - 1] is the wait before masks[i].
    std::vector<long long> gapsMs;  // before masks[1..]
    long long tailMs;
};

// Checks the waits between logged calls, then the length of the whole call. Log times are compared
// only with each other, and beginUs and endUs likewise, so the two clocks need not share a zero
// point. The sequence must have at least one mask.
void CheckTimes(const std::vector<Call>& calls, const Sequence& s, long long beginUs, long long endUs) {
    std::vector<long long> at;
    long long closedAt = 0;
    for (const Call& c : calls) {
        if (c.name == "setbit") at.push_back(c.us);
        if (c.name == "close") closedAt = c.us;
    }
    // Must stop here on a mismatch, because the loop below indexes gapsMs and masks by the number
    // of logged calls.
    ASSERT_EQ(at.size(), s.masks.size());
    for (std::size_t i = 1; i < at.size(); ++i)
        EXPECT_GE(at[i] - at[i - 1], s.gapsMs[i - 1] * 1000 - 500) << "before mask " << s.masks[i];
    // Half a millisecond of slack allows for timer rounding: a tail of 990 ms passes from 989,500
    // microseconds on.
    EXPECT_GE(closedAt - at.back(), s.tailMs * 1000 - 500);
    EXPECT_GE(endUs - beginUs, 1000 * 1000 - 1000) << "the call blocks about one second";
    EXPECT_LT(endUs - beginUs, 5 * 1000 * 1000);
}

// The two masks differ in bit 0 alone, set first and cleared at least 10 ms later. The 10 ms and
// the 990 ms before the close add up to the second that CheckTimes expects.
TEST_F(Bridge, HardwareResetPulsesTheResetLine) {
    const long long begin = NowUs();
    ASSERT_EQ(QacsHardwareReset("SN0001"), 0);
    const long long end = NowUs();
    const auto calls = Calls();
    EXPECT_EQ(Masks(calls), (std::vector<std::string>{"F1", "F0"}));
    CheckTimes(calls, {{"F1", "F0"}, {10}, 990}, begin, end);
    EXPECT_EQ(Count(calls, "open"), 1);
    EXPECT_EQ(Count(calls, "close"), 1);
}

// Bit 0 is cleared after 10 ms, but bit 2 stays set for a further 980 ms, until F0. With the last
// 10 ms before the close, the waits again total 1000 ms.
TEST_F(Bridge, DefaultBootHoldsTheBootLineThroughTheStart) {
    const long long begin = NowUs();
    ASSERT_EQ(QacsDeafultBoot("SN0002"), 0);
    const long long end = NowUs();
    const auto calls = Calls();
    EXPECT_EQ(Masks(calls), (std::vector<std::string>{"F5", "F4", "F0"}));
    CheckTimes(calls, {{"F5", "F4", "F0"}, {10, 980}, 10}, begin, end);
    EXPECT_EQ(Count(calls, "close"), 1);
}

TEST_F(Bridge, PinSequenceFailures) {
    using Fn = std::int32_t (*)(const char*);
    struct Case {
        const char* what;
        Fn fn;
        const char* serial;
        const char* fail;
        std::int32_t rc;
        // The masks expected in the log, including the one whose call fails: the sequence stops
        // there, so a failure at F4 leaves F5 and F4 but no F0. When a mask and the close both
        // fail, the mask's -107 is returned.
        std::vector<std::string> masks;
    } cases[] = {
        {"reset", QacsHardwareReset, "UNKNOWN", "", -104, {}},
        {"reset", QacsHardwareReset, "SN0001", "open", -104, {}},
        {"reset", QacsHardwareReset, "SN0001", "setbit:F1", -107, {"F1"}},
        {"reset", QacsHardwareReset, "SN0001", "setbit:F0", -107, {"F1", "F0"}},
        {"reset", QacsHardwareReset, "SN0001", "close", -105, {"F1", "F0"}},
        {"boot", QacsDeafultBoot, "UNKNOWN", "", -104, {}},
        {"boot", QacsDeafultBoot, "SN0001", "setbit:F5", -107, {"F5"}},
        {"boot", QacsDeafultBoot, "SN0001", "setbit:F4", -107, {"F5", "F4"}},
        {"boot", QacsDeafultBoot, "SN0001", "setbit:F0", -107, {"F5", "F4", "F0"}},
        {"boot", QacsDeafultBoot, "SN0001", "setbit:F0,close", -107, {"F5", "F4", "F0"}},
        {"boot", QacsDeafultBoot, "SN0001", "close", -105, {"F5", "F4", "F0"}},
    };
    for (const Case& c : cases) {
        DeleteFileA(log_.c_str());
        Fail(c.fail);
        const long long begin = NowUs();
        EXPECT_EQ(c.fn(c.serial), c.rc) << c.what << " " << c.serial << " " << c.fail;
        const long long elapsed = NowUs() - begin;
        const auto calls = Calls();
        EXPECT_EQ(Masks(calls), c.masks) << c.what << " " << c.fail;
        if (c.rc == -104) {
            // Half the normal blocking time, so a call that went through its waits before
            // reporting the failed open could not pass.
            EXPECT_LT(elapsed, 500 * 1000) << "no wait when the bridge cannot be opened";
            EXPECT_EQ(Count(calls, "close"), 0);
        } else {
            EXPECT_EQ(Count(calls, "close"), 1) << c.what << " " << c.fail << ": closed on every path";
        }
    }
}

}  // namespace
