// Bridge control over the scripted bridge: listing, port names, the reset and
// default-boot pin sequences on a virtual clock, and every failure path with
// the bridge closed again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/scripted_bridge.h"
#include "qacs.h"

using qacs::scripted::BridgeScript;
using qacs::scripted::GetBridgeLog;
using qacs::scripted::PinEvent;
using qacs::scripted::ScriptedBridgeDevice;
using qacs::scripted::SetBridgeScript;
using Calls = std::vector<std::string>;

namespace {

// Output buffers are filled with this byte before a call, so a byte the library has written shows
// up as a difference. It is neither zero nor a character of the serial numbers and port names used
// here, so a stray terminator is noticed too.
constexpr char kFill = '\x5A';

// Serial numbers count from 0 and COM numbers from 1: Bridges(2) gives FT0 on COM number 1 and FT1
// on 2. The port name stays empty, so the COM number is what names the port.
std::vector<ScriptedBridgeDevice> Bridges(int n, const std::string& prefix = "FT") {
    std::vector<ScriptedBridgeDevice> list;
    for (int i = 0; i < n; ++i) list.push_back({prefix + std::to_string(i), i + 1, ""});
    return list;
}

// True for n = 0, which lets callers pass whatever is left of a buffer even when nothing is left.
bool Untouched(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (bytes[i] != kFill) return false;
    return true;
}

// ------------------------------------------------------------------ listing

TEST(BridgeList, NoBridgeWritesNothing) {
    SetBridgeScript({});
    std::vector<char> entries(4 * QACS_SERIAL_SIZE, kFill);
    // A start value other than 0 proves that the call itself stores the zero.
    uint32_t count = 77;
    EXPECT_EQ(QacsGetSerialNumbers(&count, entries.data()), QACS_None);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(Untouched(entries.data(), entries.size()));
    // The list call is made even after a count of zero.
    EXPECT_EQ(GetBridgeLog().calls, (Calls{"count", "list"}));
}

TEST(BridgeList, SerialNumbersInTheirEntries) {
    BridgeScript script;
    // The second serial number has 15 characters, so with its terminator it fills a 16-byte entry
    // exactly.
    script.attached = {{"A1B2C3D4", 1, ""}, {"FIFTEEN-CHARS-X", 2, ""}};
    SetBridgeScript(script);
    std::vector<char> entries(4 * QACS_SERIAL_SIZE, kFill);
    uint32_t count = 0;
    ASSERT_EQ(QacsGetSerialNumbers(&count, entries.data()), QACS_None);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(entries.data(), "A1B2C3D4");
    EXPECT_STREQ(entries.data() + 16, "FIFTEEN-CHARS-X");
    // Two entries take bytes 0 to 31; the other 32 bytes of the four entries must keep the fill.
    EXPECT_TRUE(Untouched(entries.data() + 32, 32));
}

TEST(BridgeList, CountingAndListingOutcomes) {
    struct Row {
        const char* what;
        // Changes a default script, so a row names only what differs from a machine without
        // bridges.
        std::function<void(BridgeScript&)> tweak;
        int32_t code;
        uint32_t count;  // 77: not written
        Calls calls;
    };
    const Row rows[] = {
        {"count fails", [](BridgeScript& s) { s.failCount = true; }, QACS_GetSNumberCount, 77, {"count"}},
        {"255 counted",
         [](BridgeScript& s) {
             // The reported count replaces the real one. 255 is refused straight after counting,
             // with no list call, while the row with 254 attached passes: that is the highest
             // count accepted.
             s.overrideCount = true;
             s.reportedCount = 255;
         },
         QACS_UsbGetConfig,
         77,
         {"count"}},
        {"list fails",
         [](BridgeScript& s) {
             s.attached = Bridges(2);
             s.failList = true;
         },
         QACS_GetSNumberList,
         77,
         {"count", "list"}},
        {"254 attached", [](BridgeScript& s) { s.attached = Bridges(254); }, QACS_None, 254, {"count", "list"}},
        {"removed after counting",
         [](BridgeScript& s) {
             // Three are counted but two are left to list. The caller gets the number listed, 2,
             // and the third entry stays unwritten.
             s.attached = Bridges(2);
             s.overrideCount = true;
             s.reportedCount = 3;
         },
         QACS_None,
         2,
         {"count", "list"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BridgeScript script;
        row.tweak(script);
        SetBridgeScript(script);
        std::vector<char> entries(256 * QACS_SERIAL_SIZE, kFill);
        uint32_t count = 77;
        EXPECT_EQ(QacsGetSerialNumbers(&count, entries.data()), row.code);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(GetBridgeLog().calls, row.calls);
        // After a failure the whole buffer must be untouched. After a success the check starts
        // behind the last entry: with 254 bridges at byte 4064 of 4096, leaving two spare entries
        // to catch an overrun.
        const std::size_t written = row.code == QACS_None ? row.count : 0;
        EXPECT_TRUE(Untouched(entries.data() + 16 * written, entries.size() - 16 * written));
    }
}

TEST(BridgeList, BridgesAttachedAfterCountingAreNotWrittenPastTheCountedEntries) {
    // One extra bridge would just fit the buffer below, so only the fill check can reveal it; 300
    // extra would run far past its end.
    for (int extra : {1, 300}) {
        SCOPED_TRACE(extra);
        BridgeScript script;
        script.attached = Bridges(2);
        // These join the two counted bridges between the count call and the list call, so the
        // listing finds 3 or 302 devices where 2 were counted.
        script.attachedBeforeList = Bridges(extra, "NEW");
        SetBridgeScript(script);
        // Room for one entry more than was counted, so that a third one written by mistake lands
        // in checked memory.
        std::vector<char> entries(3 * QACS_SERIAL_SIZE, kFill);
        uint32_t count = 0;
        EXPECT_EQ(QacsGetSerialNumbers(&count, entries.data()), QACS_None);
        EXPECT_EQ(count, 2u);
        EXPECT_STREQ(entries.data(), "FT0");
        EXPECT_STREQ(entries.data() + 16, "FT1");
        EXPECT_TRUE(Untouched(entries.data() + 32, 16));
        // The room offered to the list call is 254 whatever was counted, so that call does not
        // hold the result to two entries; the library has to cut it to the count before filling
        // the caller's buffer.
        EXPECT_EQ(GetBridgeLog().listRoom, 254);
    }
}

// The two pointers have different error codes: a missing count gives the counting error, a missing
// buffer the listing error. In the second case the count is left alone although its pointer is
// valid.
TEST(BridgeList, NullArgumentsAreRefused) {
    BridgeScript script;
    script.attached = Bridges(1);
    SetBridgeScript(script);
    char entry[16];
    EXPECT_EQ(QacsGetSerialNumbers(nullptr, entry), QACS_GetSNumberCount);
    uint32_t count = 77;
    EXPECT_EQ(QacsGetSerialNumbers(&count, nullptr), QACS_GetSNumberList);
    EXPECT_EQ(count, 77u);
}

// --------------------------------------------------------------- port names

TEST(BridgePortName, NamesAndMissingPorts) {
    struct Row {
        ScriptedBridgeDevice device;
        int32_t code;
        const char* name;  // nullptr: output not written
        const char* path;  // what QacsGetVcpPortPath gives; nullptr: -106, not written
    };
    // The short call has two limits. A COM number may be at most 255, although "COM256" is no
    // longer than "ttyUSB0", which is accepted. A port name must fit 8 bytes with its terminator:
    // "ttyUSB0" takes 8 and passes, "ttyUSB10" takes 9 and is refused. The path call is bound by
    // the size it is given, so it returns both refused names.
    const Row rows[] = {
        {{"SN", 7, ""}, QACS_None, "COM7", "COM7"},
        {{"SN", 255, ""}, QACS_None, "COM255", "COM255"},
        {{"SN", 0, ""}, QACS_None, "COM0", "COM0"},
        {{"SN", 256, ""}, QACS_UsbGetConfig, nullptr, "COM256"},
        {{"SN", 2147483647, ""}, QACS_UsbGetConfig, nullptr, "COM2147483647"},
        {{"SN", -1, ""}, QACS_UsbGetConfig, nullptr, nullptr},
        {{"SN", -1, "ttyUSB0"}, QACS_None, "ttyUSB0", "ttyUSB0"},
        {{"SN", -1, "ttyUSB10"}, QACS_UsbGetConfig, nullptr, "ttyUSB10"},
        {{"SN", -1, std::string(63, 'x')}, QACS_UsbGetConfig, nullptr, nullptr},  // no room for the terminator
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device.portName.empty() ? std::to_string(row.device.comNumber) : row.device.portName);
        BridgeScript script;
        script.attached = {row.device};
        SetBridgeScript(script);
        // Four bytes more than the longest accepted name needs, so a write past the eighth byte is
        // seen.
        char name[12];
        std::memset(name, kFill, sizeof name);
        EXPECT_EQ(QacsGetVcpPortName("SN", name), row.code);
        // Counts the terminator: "COM7" uses 5 bytes and the remaining 7 must keep the fill. A
        // refused name uses none, so all 12 are checked.
        const std::size_t used = row.name ? std::strlen(row.name) + 1 : 0;
        if (row.name) {
            EXPECT_STREQ(name, row.name);
        }
        EXPECT_TRUE(Untouched(name + used, sizeof name - used));
        // The sequence is the same for accepted and refused names: a name that does not fit still
        // leads to the close.
        EXPECT_EQ(GetBridgeLog().calls, (Calls{"open SN portname", "portname", "close"}));
        EXPECT_EQ(GetBridgeLog().openHandles, 0);

        // One byte too small for the row of 63 characters, which needs 64 with its terminator.
        char path[63];
        std::memset(path, kFill, sizeof path);
        EXPECT_EQ(QacsGetVcpPortPath("SN", path, sizeof path), row.path ? QACS_None : QACS_UsbGetConfig);
        const std::size_t written = row.path ? std::strlen(row.path) + 1 : 0;
        if (row.path) {
            EXPECT_STREQ(path, row.path);
        }
        EXPECT_TRUE(Untouched(path + written, sizeof path - written));
        // The log still holds the calls of the first query, as the script was not set again, so
        // only the handle balance is compared here.
        EXPECT_EQ(GetBridgeLog().openHandles, 0);
    }
}

// Fixes which error wins when several apply: a failed query hides a failed close, but a failed
// close hides a missing port.
TEST(BridgePortName, Failures) {
    struct Row {
        const char* what;
        std::function<void(BridgeScript&)> tweak;
        const char* serial;
        int32_t code;
        Calls calls;
    };
    const Row rows[] = {
        {"unknown serial", [](BridgeScript&) {}, "NOPE", QACS_UsbOpenFailed, {"open NOPE portname"}},
        {"open refused", [](BridgeScript& s) { s.failOpen = true; }, "SN", QACS_UsbOpenFailed, {"open SN portname"}},
        {"query fails",
         [](BridgeScript& s) { s.failPortName = true; },
         "SN",
         QACS_UsbGetConfig,
         {"open SN portname", "portname", "close"}},
        {"query and close fail",
         [](BridgeScript& s) { s.failPortName = s.failClose = true; },
         "SN",
         QACS_UsbGetConfig,
         {"open SN portname", "portname", "close"}},
        {"close fails",
         [](BridgeScript& s) { s.failClose = true; },
         "SN",
         QACS_UsbCloseFailed,
         {"open SN portname", "portname", "close"}},
        {"close fails, no port",
         [](BridgeScript& s) {
             s.failClose = true;
             // Without the failing close this device would give QACS_UsbGetConfig, as in the table
             // of names above; the row shows that the close is judged before the name is.
             s.attached[0].comNumber = -1;
         },
         "SN",
         QACS_UsbCloseFailed,
         {"open SN portname", "portname", "close"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BridgeScript script;
        script.attached = {{"SN", 7, ""}};
        // Must follow the assignment of the device, because one row changes attached[0], which
        // does not exist in a default script.
        row.tweak(script);
        SetBridgeScript(script);
        char name[8];
        std::memset(name, kFill, sizeof name);
        EXPECT_EQ(QacsGetVcpPortName(row.serial, name), row.code);
        // Holds for the failing close too, where the query itself had succeeded: the name reaches
        // the caller only once the close has worked.
        EXPECT_TRUE(Untouched(name, sizeof name));
        EXPECT_EQ(GetBridgeLog().calls, row.calls);
        EXPECT_EQ(GetBridgeLog().openHandles, 0);
        // The query of any length fails alike.
        SetBridgeScript(script);
        EXPECT_EQ(QacsGetVcpPortPath(row.serial, name, sizeof name), row.code);
        EXPECT_TRUE(Untouched(name, sizeof name));
        EXPECT_EQ(GetBridgeLog().openHandles, 0);
    }
    SetBridgeScript({});
    char name[8];
    EXPECT_EQ(QacsGetVcpPortName(nullptr, name), QACS_UsbOpenFailed);
}

// ------------------------------------------------------------ pin sequences

using PinFunction = int32_t (*)(const char*);

TEST(BridgePins, ResetSequence) {
    BridgeScript script;
    script.attached = Bridges(1);
    SetBridgeScript(script);
    ASSERT_EQ(QacsHardwareReset("FT0"), QACS_None);
    // An event is the mask, the bit mode and the virtual time in milliseconds. The second mask
    // follows the first after the 10 ms sleep.
    EXPECT_EQ(GetBridgeLog().pins, (std::vector<PinEvent>{{0xF1, 0x20, 0}, {0xF0, 0x20, 10}}));
    // 10 ms between the masks and 990 ms after the second make up the full second, with the bridge
    // held open until it has passed.
    EXPECT_EQ(GetBridgeLog().nowMs, 1000u);
    EXPECT_EQ(GetBridgeLog().calls,
              (Calls{"open FT0 pins", "setbitmode F1", "sleep 10", "setbitmode F0", "sleep 990", "close"}));
    EXPECT_EQ(GetBridgeLog().openHandles, 0);
}

TEST(BridgePins, DefaultBootSequence) {
    BridgeScript script;
    script.attached = Bridges(1);
    SetBridgeScript(script);
    ASSERT_EQ(QacsDeafultBoot("FT0"), QACS_None);
    // Bit 0 of the mask is dropped after 10 ms as in the reset, while bit 2 stays set until 990
    // ms. The last 10 ms pass after the final mask.
    EXPECT_EQ(GetBridgeLog().pins, (std::vector<PinEvent>{{0xF5, 0x20, 0}, {0xF4, 0x20, 10}, {0xF0, 0x20, 990}}));
    EXPECT_EQ(GetBridgeLog().nowMs, 1000u);
    EXPECT_EQ(GetBridgeLog().calls.back(), "close");
    EXPECT_EQ(GetBridgeLog().openHandles, 0);
}

TEST(BridgePins, Failures) {
    struct Row {
        const char* what;
        PinFunction function;
        std::function<void(BridgeScript&)> tweak;
        const char* serial;
        int32_t code;
        // Only masks that were accepted; the one whose call fails is not among them.
        std::vector<std::uint8_t> masksSet;
        // Virtual time at the return. A failure skips the waits still to come: a reset whose
        // second mask fails ends at 10 ms, not 1000.
        std::uint64_t elapsedMs;
        bool closed;  // the close was called
    };
    // Builds a tweak that makes the n-th set-bit-mode call fail, counted from 1, and the close too
    // if asked. In those combined rows the mask error is the one returned.
    auto failCall = [](int n, bool closeFails = false) {
        return [n, closeFails](BridgeScript& s) {
            s.failSetBitModeCall = n;
            s.failClose = closeFails;
        };
    };
    auto closeFails = [](BridgeScript& s) { s.failClose = true; };
    auto openFails = [](BridgeScript& s) { s.failOpen = true; };
    auto none = [](BridgeScript&) {};
    const Row rows[] = {
        {"reset: unknown serial", QacsHardwareReset, none, "NOPE", QACS_UsbOpenFailed, {}, 0, false},
        {"reset: open refused", QacsHardwareReset, openFails, "FT0", QACS_UsbOpenFailed, {}, 0, false},
        {"reset: first mask", QacsHardwareReset, failCall(1), "FT0", QACS_UsbSetFunction, {}, 0, true},
        {"reset: second mask", QacsHardwareReset, failCall(2), "FT0", QACS_UsbSetFunction, {0xF1}, 10, true},
        {"reset: second mask and close",
         QacsHardwareReset,
         failCall(2, true),
         "FT0",
         QACS_UsbSetFunction,
         {0xF1},
         10,
         true},
        {"reset: close", QacsHardwareReset, closeFails, "FT0", QACS_UsbCloseFailed, {0xF1, 0xF0}, 1000, true},
        {"boot: unknown serial", QacsDeafultBoot, none, "NOPE", QACS_UsbOpenFailed, {}, 0, false},
        {"boot: open refused", QacsDeafultBoot, openFails, "FT0", QACS_UsbOpenFailed, {}, 0, false},
        {"boot: first mask", QacsDeafultBoot, failCall(1), "FT0", QACS_UsbSetFunction, {}, 0, true},
        {"boot: second mask", QacsDeafultBoot, failCall(2), "FT0", QACS_UsbSetFunction, {0xF5}, 10, true},
        {"boot: third mask", QacsDeafultBoot, failCall(3), "FT0", QACS_UsbSetFunction, {0xF5, 0xF4}, 990, true},
        {"boot: third mask and close",
         QacsDeafultBoot,
         failCall(3, true),
         "FT0",
         QACS_UsbSetFunction,
         {0xF5, 0xF4},
         990,
         true},
        {"boot: close", QacsDeafultBoot, closeFails, "FT0", QACS_UsbCloseFailed, {0xF5, 0xF4, 0xF0}, 1000, true},
        {"reset: null serial", QacsHardwareReset, none, nullptr, QACS_UsbOpenFailed, {}, 0, false},
        {"boot: null serial", QacsDeafultBoot, none, nullptr, QACS_UsbOpenFailed, {}, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        BridgeScript script;
        script.attached = Bridges(1);
        row.tweak(script);
        SetBridgeScript(script);
        EXPECT_EQ(row.function(row.serial), row.code);
        const auto& log = GetBridgeLog();
        std::vector<std::uint8_t> masks;
        for (const PinEvent& e : log.pins) masks.push_back(e.mask);
        EXPECT_EQ(masks, row.masksSet);
        EXPECT_EQ(log.nowMs, row.elapsedMs);
        // The log may be empty when the open was never reached, and back() on an empty vector is
        // undefined, so emptiness is tested first.
        EXPECT_EQ(!log.calls.empty() && log.calls.back() == "close", row.closed);
        EXPECT_EQ(log.openHandles, 0);
    }
}

TEST(BridgePins, ResetBlocksForAboutOneSecondOnTheRealClock) {
    BridgeScript script;
    script.attached = Bridges(1);
    // The waits now take real time, so this test lasts about a second; the others run on the
    // virtual clock.
    script.realClock = true;
    SetBridgeScript(script);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(QacsHardwareReset("FT0"), QACS_None);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The sequence waits 1000 ms in total. The lower bound leaves 5 ms for timer differences, and
    // the upper one is wide enough for a busy machine.
    EXPECT_GE(ms, 995);
    EXPECT_LT(ms, 5000);
}

}  // namespace
