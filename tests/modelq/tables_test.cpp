// The private parameter tables against the codec: every row names the field
// that the codec reads and writes at its index, with the row's width and sign.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "qfmt.h"
#include "tables/ParameterTables.hpp"

namespace tables = modelq::tables;

namespace {

// A value unlike any initial value, with distinct low and high bytes; negative where signed.
std::int64_t Probe(const tables::ParameterRow& row) {
    // One step inside the limit: a signed 16-bit row gives -32767, bytes 01 80 from the low end,
    // and an unsigned 16-bit row gives 65534, bytes FE FF. Distinct bytes make a swapped order
    // show.
    return row.isSigned ? tables::MinValue(row) + 1 : tables::MaxValue(row) - 1;
}

struct Case {
    const char* what;
    tables::ParameterRows rows;
    std::uint8_t command;  // a command whose payload carries index and value
    // Gives the start of the sub-record that the rows describe. FieldValue and SetFieldValue work
    // from that address, so it must belong to the same table as rows; size is the length of that
    // sub-record for the bytewise comparison.
    void* (*part)(QFMT_PARA_DATA_FORMAT&);
    std::size_t size;
};

TEST(Tables, EveryParameterRowIsTheFieldTheCodecCarriesAtItsIndex) {
    const Case cases[] = {
        {"config", tables::ConfigParameters, 0x12, [](QFMT_PARA_DATA_FORMAT& r) -> void* { return &r.Config; },
         sizeof(QFMT_PARA_CONFIG_PARAM)},
        {"control", tables::ControlParameters, 0xA2, [](QFMT_PARA_DATA_FORMAT& r) -> void* { return &r.Control; },
         sizeof(QFMT_PARA_CONTROL_PARAM)},
    };
    // The loop below checks only rows that exist, so the counts are pinned here: a row dropped
    // from a table would otherwise go unnoticed.
    EXPECT_EQ(tables::ConfigParameters.size(), 21u);
    EXPECT_EQ(tables::ControlParameters.size(), 6u);
    for (const Case& c : cases) {
        for (const tables::ParameterRow& row : c.rows) {
            SCOPED_TRACE(std::string(c.what) + " " + std::string(row.name));
            QFMT_PARA_DATA_FORMAT sent;
            std::memset(&sent, 0, sizeof sent);  // padding too: the records are compared bytewise
            QfmtInitDataFormat(&sent);
            sent.Command = c.command;
            sent.Index = row.index;
            const std::int64_t value = Probe(row);
            tables::SetFieldValue(c.part(sent), row, value);
            // Reading the value back through the row first tells a row that cannot hold its own
            // value from a disagreement with the codec.
            ASSERT_EQ(tables::FieldValue(c.part(sent), row), value);

            std::uint8_t bytes[QFMT_MAX_DATA] = {};
            std::uint32_t length = 0;
            ASSERT_EQ(QfmtDataFormatToBytes(sent, &length, bytes), QFMT_None);
            // The payload is the command byte, the index byte and then the value in exactly the
            // row's width, so a 16-bit row gives 4 bytes.
            ASSERT_EQ(length, 2u + row.width);
            for (std::uint8_t k = 0; k < row.width; ++k) {
                // The value travels low byte first. Going through the unsigned type gives a
                // negative value its two's complement bytes: -32767 is sent as 01, then 80.
                EXPECT_EQ(bytes[2 + k], static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * k)));
            }

            // Decoding writes that field and no other.
            QFMT_PARA_DATA_FORMAT received;
            // Must start from the same zeroed and initialised state as the sent record; only then
            // does the memcmp below show a field that decoding touched besides its own.
            std::memset(&received, 0, sizeof received);
            QfmtInitDataFormat(&received);
            ASSERT_EQ(QfmtBytesToDataFormat(length, bytes, &received), QFMT_None);
            EXPECT_EQ(tables::FieldValue(c.part(received), row), value);
            EXPECT_EQ(std::memcmp(c.part(received), c.part(sent), c.size), 0);
        }
    }
}

TEST(Tables, CodedParametersTakeTheirCodesFromTheirList) {
    // Lists each config parameter whose value is a code. One that is missing here must have no
    // code list, so a newly coded parameter needs an entry too.
    const std::map<std::string, tables::CodeRows> coded = {
        {"SystemClock", tables::SystemClockCodeList},       {"ErrorMode", tables::ErrorReplyCodeList},
        {"MasterInterface", tables::CommInterfaceCodeList}, {"SlaveInterface", tables::CommInterfaceCodeList},
        {"ZeroState", tables::ZeroStateCodeList},           {"ControlMethod", tables::ControlMethodCodeList},
        {"ReplyMode", tables::ControlReplyCodeList},
    };
    for (const tables::ParameterRow& row : tables::ConfigParameters) {
        SCOPED_TRACE(std::string(row.name));
        const auto it = coded.find(std::string(row.name));
        if (it == coded.end()) {
            EXPECT_TRUE(row.codes.empty());
            continue;
        }
        // Compares addresses, not contents: the row must refer to that very list, and a copy with
        // equal codes would fail. MasterInterface and SlaveInterface therefore share one list.
        EXPECT_EQ(row.codes.data(), it->second.data());
        EXPECT_EQ(row.width, 1u);
    }
    // Goes by position, so the parameter coded by ControlStateCodeList has to stay the first row
    // of its table.
    EXPECT_EQ(tables::ControlParameters[0].codes.data(), tables::ControlStateCodeList.data());

    // Width and sign follow the field: PositiveMax is signed 16-bit, MasterID unsigned 32-bit.
    const auto* positive = tables::FindParameter(tables::ConfigParameters, 0x22);
    ASSERT_NE(positive, nullptr);
    EXPECT_EQ(positive->name, "PositiveMax");
    EXPECT_EQ(tables::MinValue(*positive), -32768);
    EXPECT_EQ(tables::MaxValue(*positive), 32767);
    const auto* id = tables::FindParameter(tables::ConfigParameters, 0x11);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(tables::MaxValue(*id), 0xFFFFFFFFll);
    // An index without a row gives a null pointer, which callers have to expect.
    EXPECT_EQ(tables::FindParameter(tables::ConfigParameters, 0x03), nullptr);
}

TEST(Tables, ARuleSaysIndexedWhereTheCodecCarriesTheIndex) {
    // Two indexes that every indexed request takes.
    for (const tables::CommandRule& rule : tables::CommandRules) {
        SCOPED_TRACE(std::string(rule.name));
        std::uint8_t bytes[2][QFMT_MAX_DATA] = {};
        std::uint32_t length[2] = {};
        bool encodes = true;
        // Both requests are built alike except for the index, so a difference between the two
        // payloads can come only from it.
        for (std::uint8_t index = 0; index < 2; ++index) {
            QFMT_PARA_DATA_FORMAT r;
            QfmtInitDataFormat(&r);
            r.Command = rule.code;
            r.Index = index;
            // Once one encoding fails the other is not tried, and the rule counts as having no
            // request.
            encodes = encodes && QfmtDataFormatToBytes(r, &length[index], bytes[index]) == QFMT_None;
        }
        if (!encodes) {
            EXPECT_FALSE(rule.indexed);  // no request at all (None, the reserved codes, the error reply)
            EXPECT_EQ(rule.modes, 0);
            continue;
        }
        if (rule.indexed) {
            // Byte 1 of the payload is the index (Test 0 and 1 differ in what follows).
            ASSERT_GE(length[0], 2u);
            ASSERT_GE(length[1], 2u);
            EXPECT_EQ(bytes[0][1], 0);
            EXPECT_EQ(bytes[1][1], 1);
        } else {
            // Equal lengths come first, because the memcmp reads length[0] bytes from both
            // payloads.
            ASSERT_EQ(length[0], length[1]);
            EXPECT_EQ(std::memcmp(bytes[0], bytes[1], length[0]), 0);  // the index goes nowhere
        }
    }
}

TEST(Tables, ModesOfTheRulesAreThoseOfTheModeList) {
    // A rule's modes are a bit mask in which bit n stands for mode code n, so code 2 becomes 1 <<
    // 2 = 4. A mask of 0 does not restrict the mode.
    const auto config = static_cast<std::uint8_t>(1u << tables::FindName(tables::ModeCodeList, "Config")->code);
    const auto control = static_cast<std::uint8_t>(1u << tables::FindName(tables::ModeCodeList, "Control")->code);
    EXPECT_EQ(tables::FindRule(0x12)->modes, config);   // ConfigSet
    EXPECT_EQ(tables::FindRule(0x21)->modes, control);  // MotorControl
    EXPECT_EQ(tables::FindRule(0x06)->modes, 0);        // ModeGet: any mode
    EXPECT_TRUE(tables::FindRule(0x12)->TakenIn(2));
    EXPECT_FALSE(tables::FindRule(0x12)->TakenIn(3));
    // Codes 1 to 3 can be selected; 0 and 4 are the neighbours just outside, and 0x42 lies far
    // from them.
    EXPECT_TRUE(tables::IsSelectable(1) && tables::IsSelectable(2) && tables::IsSelectable(3));
    EXPECT_FALSE(tables::IsSelectable(0) || tables::IsSelectable(4) || tables::IsSelectable(0x42));
    // Each control method needs its own drive range, so adding a method to the code list means
    // adding a range as well.
    ASSERT_EQ(tables::DriveRanges.size(), tables::ControlMethodCodeList.size());
    EXPECT_EQ(tables::FindDriveRange(0)->min, -1000);
    EXPECT_EQ(tables::FindDriveRange(0)->max, 1000);
    EXPECT_EQ(tables::FindDriveRange(4), nullptr);
    EXPECT_EQ(tables::ControlValueCount, 6u);
    // One bit for each of the six control values: (1 << 6) - 1 = 0x3F. The mask has to grow with
    // the count above.
    EXPECT_EQ(tables::AllControlValues, 0x3F);
}

}  // namespace
