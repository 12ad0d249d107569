// AccessControl over the scripted port and bridge backends: every failure of
// the port access library reaches the application as AccessException with the
// library's code and its text, and the object's own conversions and checks.
#include <gtest/gtest.h>

#include <Orvane/Kinetrix/ModelQ.hpp>
#include <functional>
#include <string>
#include <vector>

#include "platform/scripted_bridge.h"
#include "platform/scripted_serial.h"

namespace mq = Orvane::Kinetrix::ModelQ;
namespace sc = qacs::scripted;
using mq::AccessControl;
using mq::AccessException;
using mq::CommandCodeList;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr const char* kPort = "COM3";

// Starts each test with an empty bridge script and one scripted port, kPort. The scripted state is
// global, so it is cleared both before and after a test.
class AccessFaults : public ::testing::Test {
protected:
    void SetUp() override {
        sc::Reset();
        sc::SetBridgeScript({});
        sc::AddPort(kPort);
    }
    void TearDown() override {
        QacsInitPort();  // closes what a test left open, while its ports still exist
        sc::Reset();
    }
};

// The code of the AccessException that `action` throws, checking its text; 1 when none.
std::int32_t CodeOf(const std::function<void()>& action) {
    // Other exception types are not caught and fail the test by themselves. The 1 returned when
    // nothing is thrown is a code without a message of its own, so it cannot be mistaken for an
    // expected one.
    try {
        action();
    } catch (const AccessException& e) {
        // This rules out exceptions that carry a text of their own with code 0; the tests for
        // those catch by hand.
        EXPECT_EQ(e.what(), AccessException::ToString(e.ErrorCode()));
        return e.ErrorCode();
    }
    return 1;
}

void Open(AccessControl& ctl) { ctl.Open(kPort, 115200); }

std::string Numbered(const char* prefix, int i) { return std::string(prefix).append(std::to_string(i)); }

// Builds a script without installing it, so a caller can first set failure flags and then pass it
// to SetBridgeScript.
sc::BridgeScript OneBridge(std::int32_t com = 7) {
    sc::BridgeScript s;
    s.attached.push_back({"FT12AB", com, ""});
    return s;
}

// One row of the failure table: a label for the trace, the code the application must see, and the
// complete scenario that provokes it.
struct Fault {
    const char* what;
    std::int32_t code;
    std::function<void(AccessControl&)> run;  // scripts the fault and calls the object
};

// Built on the first call and then shared. Order matters inside a row: where a port must be open
// first, the fault is armed after Open, so that it hits the operation under test and not the
// opening.
const std::vector<Fault>& Faults() {
    static const std::vector<Fault> faults = {
        {"listing cannot open", AccessException::RegOpenFailed,
         [](AccessControl& c) {
             sc::Fail(sc::Op::ListOpen);
             (void)c.GetPortNames();
         }},
        {"listing cannot count", AccessException::GetPortCount,
         [](AccessControl& c) {
             sc::Fail(sc::Op::ListCount);
             (void)c.GetPortNames();
         }},
        {"listing value unreadable", AccessException::GetPortName,
         [](AccessControl& c) {
             // The listing needs an entry, or no value would be read and the fault could not
             // strike. The port added by the fixture does not appear in the listing.
             sc::SetPortList({"COM1"});
             sc::Fail(sc::Op::ListValue);
             (void)c.GetPortNames();
         }},
        {"listing cannot close", AccessException::RegCloseFailed,
         [](AccessControl& c) {
             sc::Fail(sc::Op::ListClose);
             (void)c.GetPortNames();
         }},
        {"every slot taken", AccessException::AllPortUsed,
         [](AccessControl& c) {
             // Opening again through the same object takes a further slot each time, so one object
             // can use up all 256.
             for (int i = 0; i < 256; ++i) {
                 sc::AddPort(Numbered("P", i));
                 c.Open(Numbered("P", i), 115200);
             }
             // This port exists and is free, so the missing slot is what makes the 257th open
             // fail.
             Open(c);
         }},
        {"settings refused", AccessException::SetPortConfig,
         [](AccessControl& c) {
             sc::Fail(sc::Op::SetSettings);
             Open(c);
         }},
        {"no such port", AccessException::PortOpenFailed, [](AccessControl& c) { c.Open("COM9", 115200); }},
        {"never opened", AccessException::PortIndexInvalid, [](AccessControl& c) { c.PurgeRx(); }},
        {"close refused", AccessException::PortCloseFailed,
         [](AccessControl& c) {
             Open(c);
             sc::Fail(sc::Op::Close);
             c.Close();
         }},
        {"frame write fails", AccessException::WriteFault,
         [](AccessControl& c) {
             Open(c);
             // Without a command the frame could not be built, and Write() would report
             // CreateFailed before it reached the failing port.
             c.WriteFormat().Data().Command(CommandCodeList::ErrorGet);
             sc::Fail(sc::Op::Write);
             c.Write();
         }},
        {"raw write fails", AccessException::WriteFault,
         [](AccessControl& c) {
             Open(c);
             sc::Fail(sc::Op::Write);
             c.Write(Bytes{1, 2});
         }},
        {"frame read fails", AccessException::ReadFault,
         [](AccessControl& c) {
             Open(c);
             sc::Fail(sc::Op::Read);
             c.Read();
         }},
        {"raw read fails", AccessException::ReadFault,
         [](AccessControl& c) {
             Open(c);
             sc::Fail(sc::Op::Read);
             Bytes b(2);
             c.Read(b);
         }},
        {"output purge fails", AccessException::PurgeFailed,
         [](AccessControl& c) {
             Open(c);
             sc::Fail(sc::Op::Purge);
             c.PurgeTx();
         }},
        {"input purge fails", AccessException::PurgeFailed,
         [](AccessControl& c) {
             Open(c);
             sc::Fail(sc::Op::Purge);
             c.PurgeRx();
         }},
        {"status unreadable", AccessException::GetPortStatus,
         [](AccessControl& c) {
             Open(c);
             sc::Fail(sc::Op::Status);
             c.GetStatus();
         }},
        {"bridges cannot be counted", AccessException::GetSNumberCount,
         [](AccessControl& c) {
             sc::BridgeScript s = OneBridge();
             s.failCount = true;
             sc::SetBridgeScript(s);
             (void)c.GetSerialNumbers();
         }},
        {"bridges cannot be listed", AccessException::GetSNumberList,
         [](AccessControl& c) {
             sc::BridgeScript s = OneBridge();
             s.failList = true;
             sc::SetBridgeScript(s);
             (void)c.GetSerialNumbers();
         }},
        {"too many bridges", AccessException::UsbGetConfig,
         [](AccessControl& c) {
             sc::BridgeScript s;
             s.overrideCount = true;
             // The script claims 255 bridges without describing them; the count alone is refused.
             s.reportedCount = 255;
             sc::SetBridgeScript(s);
             (void)c.GetSerialNumbers();
         }},
        {"unknown bridge, port name", AccessException::UsbOpenFailed,
         [](AccessControl& c) { (void)c.GetVcpPortName("NOSUCH"); }},
        {"unknown bridge, reset", AccessException::UsbOpenFailed, [](AccessControl& c) { c.HardwareReset("NOSUCH"); }},
        {"unknown bridge, default boot", AccessException::UsbOpenFailed,
         [](AccessControl& c) { c.DeafultBoot("NOSUCH"); }},
        {"bridge cannot close, port name", AccessException::UsbCloseFailed,
         [](AccessControl& c) {
             sc::BridgeScript s = OneBridge();
             s.failClose = true;
             sc::SetBridgeScript(s);
             (void)c.GetVcpPortName("FT12AB");
         }},
        {"bridge cannot close, reset", AccessException::UsbCloseFailed,
         [](AccessControl& c) {
             sc::BridgeScript s = OneBridge();
             s.failClose = true;
             sc::SetBridgeScript(s);
             c.HardwareReset("FT12AB");
         }},
        {"pins refused, reset", AccessException::UsbSetFunction,
         [](AccessControl& c) {
             sc::BridgeScript s = OneBridge();
             // The first pin step succeeds and a later one is refused, so a failure partway
             // through the sequence must be reported too.
             s.failSetBitModeCall = 2;
             sc::SetBridgeScript(s);
             c.HardwareReset("FT12AB");
         }},
        {"pins refused, default boot", AccessException::UsbSetFunction,
         [](AccessControl& c) {
             sc::BridgeScript s = OneBridge();
             s.failSetBitModeCall = 3;
             sc::SetBridgeScript(s);
             c.DeafultBoot("FT12AB");
         }},
        {"name of 8 characters", AccessException::SetPortParameter,
         [](AccessControl& c) { c.Open("COM12345", 115200); }},
        {"empty name", AccessException::SetPortParameter, [](AccessControl& c) { c.Open(); }},
        {"record does not encode", AccessException::ConvertFailed,
         [](AccessControl& c) {
             Open(c);
             c.WriteFormat().Data().Command(CommandCodeList::ReplyStart);
             c.WriteFormat().Data().Index(0);
             // The value 1 encodes, as the pseudo-terminal tests show; 2 does not, so the
             // conversion fails.
             c.WriteFormat().Data().ReplyStart(2);
             c.Write();
         }},
        {"received payload does not decode", AccessException::ConvertFailed,
         [](AccessControl& c) {
             Open(c);
             // The checksum is right, 01 + 01 + 08 = 0A, so the frame itself is accepted and the
             // failure comes from decoding its payload.
             sc::Arrive(kPort, {0x02, 0x01, 0x01, 0x08, 0x0A});
             c.Read();
         }},
        {"fresh write record", AccessException::CreateFailed,
         [](AccessControl& c) {
             Open(c);
             c.Write();
         }},
        {"received checksum wrong", AccessException::CreateFailed,
         [](AccessControl& c) {
             Open(c);
             // The bytes after the leading 02 add up to 01 + 01 + 05 = 07, but the frame ends in
             // 08, so it is rejected before its payload matters.
             sc::Arrive(kPort, {0x02, 0x01, 0x01, 0x05, 0x08});
             c.Read();
         }},
        {"frame written short", AccessException::WriteLength,
         [](AccessControl& c) {
             Open(c);
             c.WriteFormat().Data().Command(CommandCodeList::ErrorGet);
             // Even a frame with a bare command has five bytes: start, ID, length, command and
             // checksum. With three accepted, the written count falls short.
             sc::WriteLimit(3);
             c.Write();
         }},
        {"read over-reported", AccessException::ReadLength,
         [](AccessControl& c) {
             Open(c);
             sc::ReadOverReport(1);
             c.Read();
         }},
        {"ring buffer not allocated", AccessException::BufferFault,
         [](AccessControl& c) {
             // The buffer is allocated while the port is being opened, so this fault has to be
             // armed before Open.
             sc::Fail(sc::Op::Allocate);
             Open(c);
         }},
    };
    return faults;
}

TEST_F(AccessFaults, EveryLibraryFailureIsThrownWithItsCodeAndText) {
    for (const Fault& fault : Faults()) {
        SCOPED_TRACE(fault.what);
        // Runs the fixture's setup again to drop the faults and ports scripted by the row before.
        // The AccessControl built next resets the library's port table, which matters after the
        // row that fills every slot.
        SetUp();
        AccessControl ctl;
        EXPECT_EQ(CodeOf([&] { fault.run(ctl); }), fault.code);
    }
}

TEST_F(AccessFaults, ShortRawWriteIsThrownWithCodeZero) {
    AccessControl ctl;
    Open(ctl);
    // Two of the four bytes are accepted. Unlike a short frame, which gives WriteLength, a short
    // raw write has its own text and code 0.
    sc::WriteLimit(2);
    try {
        ctl.Write(Bytes{1, 2, 3, 4});
        // FAIL() leaves the test by returning, so the handler below does not see it.
        FAIL() << "no exception";
    } catch (const AccessException& e) {
        EXPECT_STREQ(e.what(), "書込みのデータ長に問題があります。");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
    // The accepted bytes are already out when the exception arrives, so a caller that resends the
    // whole sequence would send them twice.
    EXPECT_EQ(sc::Written(kPort), (Bytes{1, 2}));
}

TEST_F(AccessFaults, RawReadReportedLongerThanAskedThrowsAndStoresNothingBeyond) {
    AccessControl ctl;
    Open(ctl);
    sc::Arrive(kPort, {1, 2, 3, 4});
    // Two bytes are asked for at offset 2, and the port claims three. Trusting that count would
    // reach index 4 of a four-byte buffer.
    sc::ReadOverReport(1);
    Bytes into(4, 0xEE);
    try {
        ctl.Read(into, 2, 2);
        FAIL() << "no exception";
    } catch (const AccessException& e) {
        EXPECT_STREQ(e.what(), "読込みのデータ長に問題があります。");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
    // Even the two requested places stay untouched. A read that comes up short behaves differently
    // and keeps the bytes it got.
    EXPECT_EQ(into, Bytes(4, 0xEE));
}

TEST_F(AccessFaults, CloseKeepsThePortIndex) {
    AccessControl ctl;
    Open(ctl);
    ctl.Close();
    EXPECT_FALSE(ctl.IsOpen());
    // The second Close reaches the library with the same, now free, index:
    // the system refuses it (-9); a forgotten index would give -8.
    EXPECT_EQ(CodeOf([&] { ctl.Close(); }), AccessException::PortCloseFailed);
    // Both calls got as far as the port layer, so the second was not stopped by a check in the
    // object.
    EXPECT_EQ(sc::Calls(sc::Op::Close), 2u);
}

TEST_F(AccessFaults, VcpPortNameIsEmptyWhenTheBridgeHasNoUsablePort) {
    struct Case {
        std::int32_t com;
        bool failQuery;
        const char* name;
    };
    // COM numbers 7 and 255 give names, while -1 and 256 lie outside the range. Those, and a
    // failed query, yield an empty name and no exception, unlike a bridge that cannot be opened or
    // closed.
    const Case cases[] = {{7, false, "COM7"}, {255, false, "COM255"}, {-1, false, ""}, {256, false, ""}, {7, true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.com);
        sc::BridgeScript s = OneBridge(c.com);
        s.failPortName = c.failQuery;
        sc::SetBridgeScript(s);
        AccessControl ctl;
        EXPECT_EQ(ctl.GetVcpPortName("FT12AB"), c.name);
    }
}

TEST_F(AccessFaults, SerialNumberOf16CharactersIsRefusedBeforeTheBridgeIsAsked) {
    std::string fifteen, sixteen;
    for (int i = 0; i < 15; ++i) fifteen += "é";  // 15 characters, 30 bytes of UTF-8
    sixteen = fifteen + "A";
    const std::pair<const char*, std::function<void(AccessControl&, const std::string&)>> operations[] = {
        {"GetVcpPortName", [](AccessControl& c, const std::string& s) { (void)c.GetVcpPortName(s); }},
        {"HardwareReset", [](AccessControl& c, const std::string& s) { c.HardwareReset(s); }},
        {"DeafultBoot", [](AccessControl& c, const std::string& s) { c.DeafultBoot(s); }},
    };
    for (const auto& entry : operations) {
        SCOPED_TRACE(entry.first);
        const auto& operation = entry.second;
        AccessControl ctl;
        // Installing a script also empties the bridge log. The check for no calls depends on that
        // from the second operation on.
        sc::SetBridgeScript({});
        EXPECT_EQ(CodeOf([&] { operation(ctl, sixteen); }), AccessException::InvalidValue);
        // Sixteen characters that are also sixteen bytes. Together with the accepted string of 15
        // characters in 30 bytes, this shows that the limit counts characters, not bytes of UTF-8.
        EXPECT_EQ(CodeOf([&] { operation(ctl, std::string(16, 'X')); }), AccessException::InvalidValue);
        EXPECT_TRUE(sc::GetBridgeLog().calls.empty());
        // 15 characters reach the bridge as 15 bytes of 8-bit text.
        EXPECT_EQ(CodeOf([&] { operation(ctl, fifteen); }), AccessException::UsbOpenFailed);
        ASSERT_FALSE(sc::GetBridgeLog().calls.empty());
        // Each é is U+00E9 and becomes the single byte E9. The comparison covers the five
        // characters of "open " and the 15 bytes after them, and ignores whatever the log entry
        // holds beyond.
        EXPECT_EQ(sc::GetBridgeLog().calls[0].substr(0, 5 + 15), "open " + std::string(15, '\xE9'));
    }
}

TEST_F(AccessFaults, BridgeOperationsPassTheSerialNumberOn) {
    sc::BridgeScript s = OneBridge();
    // The literal is split because a hex escape takes in every hex digit that follows; unsplit,
    // the 9 would become part of the escape.
    s.attached.push_back(
        {"Z\xE9"
         "9",
         3, ""});
    sc::SetBridgeScript(s);
    AccessControl ctl;
    EXPECT_EQ(ctl.GetSerialNumbers(), (std::vector<std::string>{"FT12AB", "Zé9"}));
    EXPECT_EQ(ctl.GetVcpPortName("Zé9"), "COM3");
    ctl.HardwareReset("FT12AB");
    ctl.DeafultBoot("FT12AB");
    std::vector<std::uint8_t> masks;
    for (const auto& pin : sc::GetBridgeLog().pins) masks.push_back(pin.mask);
    // The list holds the pin steps of the reset followed by those of the default boot. Comparing
    // it whole catches a step that is missing, added or out of order.
    EXPECT_EQ(masks, (std::vector<std::uint8_t>{0xF1, 0xF0, 0xF5, 0xF4, 0xF0}));
}

TEST_F(AccessFaults, PortNamesBecomeTextsInListingOrder) {
    AccessControl ctl;
    EXPECT_TRUE(ctl.GetPortNames().empty());
    // COM10 stands before COM1 to show that the names are not sorted. The byte B5 must come back
    // as µ in UTF-8.
    sc::SetPortList({"COM10", "COM1", "\xB5P"});
    EXPECT_EQ(ctl.GetPortNames(), (std::vector<std::string>{"COM10", "COM1", "µP"}));

    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back(Numbered("C", i));
    sc::SetPortList(many);
    const std::vector<std::string> names = ctl.GetPortNames();
    // Of 300 listed names the first 256 are returned, C0 to C255; the other 44 are dropped without
    // an exception.
    ASSERT_EQ(names.size(), 256u);
    EXPECT_EQ(names.back(), "C255");
}

TEST_F(AccessFaults, PortNameAndRateReachTheLibraryAsEightBitTextAndUnsigned) {
    // Seven characters, eleven bytes of UTF-8: fits as 8-bit text.
    sc::AddPort("COM\xE9\xE9\xE9\xE9");
    // Split because B is a hex digit and would otherwise be read as part of the escape.
    sc::AddPort(
        "\xC4"
        "B");
    AccessControl ctl;
    // Seven characters is the longest name that passes; eight are refused with SetPortParameter.
    // Counted in UTF-8 bytes, this name would be too long.
    ctl.Open("COMéééé", 9600);
    EXPECT_TRUE(ctl.IsOpen());
    EXPECT_EQ(ctl.PortName(), "COMéééé");
    ctl.Close();

    ctl.Open("ÄB", -1);
    EXPECT_TRUE(ctl.IsOpen());
    // The object keeps the rate signed, while the port receives the same 32 bits as unsigned, so
    // -1 arrives as 4294967295.
    EXPECT_EQ(ctl.Baudrate(), -1);
    EXPECT_EQ(sc::Settings("\xC4"
                           "B")
                  .BaudRate,
              0xFFFFFFFFu);
}

TEST_F(AccessFaults, TextThatWouldBeCutShortIsRefused) {
    // A zero byte, or a character whose low 8 bits are 0 (U+0100), would end
    // the 8-bit text early and name another port or bridge.
    const std::string cut[] = {std::string("COM3\0X", 6), "COM3\xC4\x80"};
    // Both COM3 and this bridge exist, so a text cut at the zero byte would find a real device and
    // succeed. The refusal therefore has to come from checking the text.
    sc::SetBridgeScript(OneBridge());
    for (const std::string& text : cut) {
        AccessControl ctl;
        EXPECT_EQ(CodeOf([&] { ctl.Open(text, 115200); }), AccessException::InvalidValue);
        EXPECT_FALSE(ctl.IsOpen());
        // A refused Open stores nothing, so the name is still the initial empty one.
        EXPECT_EQ(ctl.PortName(), "");
        // Dropping the four characters of "COM3" leaves just the offending tail, which is then put
        // behind a serial number that is attached.
        EXPECT_EQ(CodeOf([&] { (void)ctl.GetVcpPortName("FT12AB" + text.substr(4)); }), AccessException::InvalidValue);
    }
    EXPECT_EQ(sc::Calls(sc::Op::Open), 0u);
    EXPECT_TRUE(sc::GetBridgeLog().calls.empty());
}

}  // namespace
