// Port details over the scripted platform layer: the failures a real system
// cannot produce on demand, the records' bounds, and the matching of bridges
// to ports when bridges cannot be asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/scripted_bridge.h"
#include "platform/scripted_port_details.h"
#include "qacs.h"

namespace {

namespace platform = qacs::platform;
namespace scripted = qacs::scripted;

platform::PortDetail Port(const std::string& name) {
    platform::PortDetail port;
    port.name = name;
    return port;
}

// count starts at 0xDEAD, so a call that leaves it alone can be told from one that reports no
// ports.
struct Listing {
    std::int32_t rc = 1;
    std::uint32_t count = 0xDEAD;
    std::vector<QACS_PORT_DETAIL> records = std::vector<QACS_PORT_DETAIL>(8);
};

Listing Details() {
    Listing l;
    // Filled before the call, so that a record the call did not write still reads 0x5A, while a
    // written empty field reads zero.
    std::memset(l.records.data(), 0x5A, l.records.size() * sizeof(QACS_PORT_DETAIL));
    l.rc = QacsGetPortDetails(static_cast<std::uint32_t>(l.records.size()), l.records.data(), &l.count);
    return l;
}

// The scripts are set through free functions and outlast a test, so they are emptied both before
// and after each one.
class PortDetailsScripted : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::SetDetailScript({});
        scripted::SetBridgeScript({});
    }
    void TearDown() override { SetUp(); }
};

TEST_F(PortDetailsScripted, FailuresGiveTheListingCodesAndWriteNothing) {
    const struct {
        platform::DetailResult result;
        bool outOfMemory;
        std::int32_t code;
    } cases[] = {
        {platform::DetailResult::OpenFailed, false, QACS_RegOpenFailed},
        {platform::DetailResult::CountFailed, false, QACS_GetPortCount},
        {platform::DetailResult::ValueFailed, false, QACS_GetPortName},
        {platform::DetailResult::CloseFailed, false, QACS_RegCloseFailed},
        {platform::DetailResult::Ok, true, QACS_RegOpenFailed},
    };
    for (const auto& c : cases) {
        // COM1 is scripted in each case, so an untouched count and record come from the failure
        // and not from an empty list. In the last row the result is Ok, and running out of memory
        // alone gives the open-failure code.
        scripted::SetDetailScript({{Port("COM1")}, c.result, c.outOfMemory});
        const Listing l = Details();
        EXPECT_EQ(l.rc, c.code);
        EXPECT_EQ(l.count, 0xDEADu);
        EXPECT_EQ(static_cast<unsigned char>(l.records[0].Name[0]), 0x5A);
    }
}

TEST_F(PortDetailsScripted, TextsAreCutAtCharacterBoundariesAndUnholdableNamesLeftOut) {
    platform::PortDetail full = Port(std::string(QACS_DETAIL_NAME_SIZE - 1, 'n'));
    full.kind = platform::PortKind::Usb;
    // Cut to eight bits, 300 would be taken for interface 44; the record must say 0xFF instead.
    full.interfaceNumber = 300;                                              // no interface number a record holds
    full.manufacturer = std::string(QACS_DETAIL_TEXT_SIZE - 2, 'a') + "ツ";  // 3 bytes where 1 is left
    full.product = std::string(QACS_DETAIL_TEXT_SIZE - 1, 'p');              // fits exactly
    full.driver = std::string(QACS_DETAIL_SHORT_SIZE + 10, 'd');
    full.bridgeSerial = std::string(QACS_SERIAL_SIZE, 's');  // no entry of the bridge listing holds it
    // The length 5 counts C, O, M, the zero byte and 9. Without it the string would end at the
    // zero byte and be the valid name COM.
    platform::PortDetail embedded =
        Port(std::string("COM\0"
                         "9",
                         5));
    // Three of the four are left out: the empty name, the one with no room for its terminating
    // zero, and the one a reader of C strings would see as COM.
    scripted::SetDetailScript({{Port(""), full, Port(std::string(QACS_DETAIL_NAME_SIZE, 'x')), embedded}});

    const Listing l = Details();
    ASSERT_EQ(l.rc, QACS_None);
    ASSERT_EQ(l.count, 1u);
    const QACS_PORT_DETAIL& r = l.records[0];
    EXPECT_EQ(std::string(r.Name), full.name);
    EXPECT_EQ(r.NameFits, 0);
    EXPECT_EQ(r.Kind, QACS_PORT_KIND_USB);
    EXPECT_EQ(r.Interface, 0xFF);
    EXPECT_EQ(std::string(r.Manufacturer), std::string(QACS_DETAIL_TEXT_SIZE - 2, 'a'));
    EXPECT_EQ(std::string(r.Product), full.product);
    EXPECT_EQ(std::string(r.Driver), std::string(QACS_DETAIL_SHORT_SIZE - 1, 'd'));
    EXPECT_STREQ(r.BridgeSerial, "");
    // The rest of each field is zeroed: no byte of the caller's fill is left.
    EXPECT_EQ(r.Location[QACS_DETAIL_SHORT_SIZE - 1], '\0');
    EXPECT_EQ(r.Manufacturer[QACS_DETAIL_TEXT_SIZE - 1], '\0');
    EXPECT_EQ(static_cast<unsigned char>(l.records[1].Name[0]), 0x5A);
}

TEST_F(PortDetailsScripted, BridgesAreMatchedToTheirPortsAndOnesThatCannotBeAskedAreLeftOut) {
    scripted::SetDetailScript({{Port("COM3"), Port("COM7"), Port("COM12")}});
    scripted::BridgeScript bridges;
    // The number is the COM port: 7 and 12 match a listed port, -1 stands for a bridge without
    // one, and 40 is not in the listing. COM3 is left without a bridge.
    bridges.attached = {{"FT7", 7, ""}, {"NOPORT", -1, ""}, {"FT12", 12, ""}, {"ELSEWHERE", 40, ""}};
    scripted::SetBridgeScript(bridges);
    Listing l = Details();
    ASSERT_EQ(l.rc, QACS_None);
    ASSERT_EQ(l.count, 3u);
    EXPECT_STREQ(l.records[0].BridgeSerial, "");
    EXPECT_EQ(l.records[0].BridgePort, 0);
    EXPECT_STREQ(l.records[1].BridgeSerial, "FT7");
    EXPECT_EQ(l.records[1].BridgePort, 1);
    EXPECT_STREQ(l.records[2].BridgeSerial, "FT12");
    EXPECT_EQ(scripted::GetBridgeLog().openHandles, 0);

    // Pointers to the bool members let one loop switch on a single fault at a time, each in a
    // fresh copy of the working script.
    for (auto fault : {&scripted::BridgeScript::failCount, &scripted::BridgeScript::failList,
                       &scripted::BridgeScript::failOpen, &scripted::BridgeScript::failPortName}) {
        scripted::BridgeScript failing = bridges;
        failing.*fault = true;
        scripted::SetBridgeScript(failing);
        l = Details();
        // A failing bridge side costs the bridge fields alone: the call succeeds and the three
        // ports stay listed.
        ASSERT_EQ(l.rc, QACS_None);
        ASSERT_EQ(l.count, 3u);
        EXPECT_STREQ(l.records[1].BridgeSerial, "");
        EXPECT_EQ(l.records[1].BridgePort, 0);
        EXPECT_EQ(scripted::GetBridgeLog().openHandles, 0);
    }
}

}  // namespace
