// Data records and the payload codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstring>
#include <string>
#include <vector>

#include "qfmt.h"
#include "test_util.hpp"

using qfmt_test::Bytes;
using qfmt_test::ExpectSameFields;
using qfmt_test::Hex;
using qfmt_test::ToHex;

namespace {

using Rec = QFMT_PARA_DATA_FORMAT;

// Pins each default of a new record, then checks that none of them depends on what the memory held
// before. Many encoder cases start from these defaults, so changing one here can change their
// expected bytes.
TEST(DataFormat, InitialValues) {
    Rec r;
    std::memset(&r, 0x5A, sizeof r);
    QfmtInitDataFormat(&r);

    EXPECT_EQ(r.Command, 0);
    EXPECT_EQ(r.Mode, 0);
    EXPECT_EQ(r.Error, 0);
    EXPECT_EQ(r.MotorStop, 0);
    EXPECT_EQ(r.ControlValue, 0);
    EXPECT_EQ(r.ReplyStart, 0);
    // 255 lies outside the index tables, so a command that needs an index is refused until one is
    // set; the encoder case configset_no_index expects -4 for exactly this value.
    EXPECT_EQ(r.Index, 255);
    EXPECT_EQ(r.Test.EchoCount, 0);
    EXPECT_EQ(ToHex(r.Test.EchoData, 6), "00 00 00 00 00 00");
    EXPECT_EQ(r.Test.BlinkPeriod, 0);
    EXPECT_EQ(r.Product.HardwareVersion, 0u);
    EXPECT_EQ(r.Product.FirmwareVersion, 0u);
    EXPECT_EQ(ToHex(r.Product.TypeName, 4), "4B 52 2F 54");  // "KR/T", 'K' first
    // These are ASCII '0' characters, not zero bytes. The encoder case product_serial relies on
    // them.
    EXPECT_EQ(ToHex(r.Product.SerialNumber, 4), "30 30 30 30");

    const QFMT_PARA_CONFIG_PARAM& c = r.Config;
    EXPECT_EQ(c.SystemClock, 0);
    EXPECT_EQ(c.ErrorMode, 1);
    EXPECT_EQ(c.ErrorPeriod, 0);
    EXPECT_EQ(c.MasterInterface, 1);
    EXPECT_EQ(c.MasterID, 0u);
    // 115200 is 0x0001C200, which travels low byte first as 00 C2 01 00 in the decoder cases.
    EXPECT_EQ(c.MasterBaudRate, 115200u);
    EXPECT_EQ(c.Timeout, 10);
    EXPECT_EQ(c.BusOffCount, 10);
    EXPECT_EQ(c.SlaveInterface, 0);
    EXPECT_EQ(c.SlaveBaudRate, 115200u);
    EXPECT_EQ(c.Frequency, 20000);
    EXPECT_EQ(c.ZeroState, 0);
    EXPECT_EQ(c.PositiveMax, 0);
    EXPECT_EQ(c.NegativeMax, 0);
    EXPECT_EQ(c.ControlMethod, 0);
    EXPECT_EQ(c.ControlPeriod, 1);
    EXPECT_EQ(c.ProportionalGain, 1024);
    EXPECT_EQ(c.IntegralGain, 102);
    EXPECT_EQ(c.DerivativeGain, 1);
    EXPECT_EQ(c.ReplyMode, 1);
    EXPECT_EQ(c.ReplyPeriod, 1000);

    EXPECT_EQ(r.Control.State, 0);
    EXPECT_EQ(r.Control.Output, 0);
    EXPECT_EQ(r.Control.Temperature, 0);
    EXPECT_EQ(r.Control.Current, 0);
    EXPECT_EQ(r.Control.Absolute, 0);
    EXPECT_EQ(r.Control.Relative, 0);

    // Any former contents give the same record.
    Rec other;
    // A different fill from the one used for r: a field skipped by QfmtInitDataFormat would hold
    // 5A bytes in one record and zeros in the other.
    std::memset(&other, 0x00, sizeof other);
    QfmtInitDataFormat(&other);
    ExpectSameFields(r, other);
}

// ---------------------------------------------------------------------------
// Decoder

constexpr std::uint32_t kPayloadSize = 0xFFFFFFFFu;  // length = number of payload bytes

// One decoder call: the payload bytes, the length passed, the return code, and the fields that
// must change. Everything apply does not mention is expected to keep its old value.
struct DecodeCase {
    const char* name;
    const char* payload;
    // kPayloadSize stands for the real number of bytes. Another value is passed on as it is and
    // may disagree with the buffer, which is how lengths 0, 1 and 255 are tried without a matching
    // payload.
    std::uint32_t length;
    // 0 on success, -5 for a refused command, -4 for an index, -2 for a length and -6 for a value.
    // When several apply, the order depends on the command: nine bytes with a bad index give -2
    // for command 01 but -4 for command 12.
    std::int32_t rc;
    // Refused payloads leave the record alone and use null, with one exception:
    // replystart_bad_value returns -6 after Command and Index have already been stored, so its
    // apply sets these two.
    void (*apply)(Rec&);  // what the call changes in the record; null: nothing
};

// clang-format off
const DecodeCase kDecodeCases[] = {
    {"errorget", "05", kPayloadSize, 0, [](Rec& r) { r.Command = 0x05; }},
    {"errorget_too_long", "05 00", kPayloadSize, -2, nullptr},
    {"unknown_command", "08", kPayloadSize, -5, nullptr},
    {"none_command", "00 00", kPayloadSize, -5, nullptr},
    {"reserve1", "02 00", kPayloadSize, -5, nullptr},
    {"reserve2_reply", "84 00", kPayloadSize, -5, nullptr},
    {"none_reply", "80", kPayloadSize, -5, nullptr},
    {"modeget_reply", "86 03", kPayloadSize, 0, [](Rec& r) { r.Command = 0x86; r.Mode = 3; }},
    {"modeset_short", "07", kPayloadSize, -2, nullptr},
    {"errorget_reply", "85 11", kPayloadSize, 0, [](Rec& r) { r.Command = 0x85; r.Error = 0x11; }},
    {"error_reply", "FF 07", kPayloadSize, 0, [](Rec& r) { r.Command = 0xFF; r.Error = 7; }},
    {"motorstop", "20 01", kPayloadSize, 0, [](Rec& r) { r.Command = 0x20; r.MotorStop = 1; }},
    {"motorcontrol", "21 E8 03 00 00", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0x21; r.ControlValue = 1000; }},
    {"motorcontrol_negative", "A1 FF FF FF FF", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0xA1; r.ControlValue = -1; }},
    {"motorcontrol_short", "21 E8 03 00", kPayloadSize, -2, nullptr},
    {"defaultload_reply", "90", kPayloadSize, 0, [](Rec& r) { r.Command = 0x90; }},

    {"test_echo", "01 00 AA BB", kPayloadSize, 0,
     [](Rec& r) {
         // The echo count is not sent; it follows from the payload length less the command and
         // index bytes, here 4 - 2 = 2.
         r.Command = 0x01; r.Index = 0; r.Test.EchoCount = 2;
         // The other four echo bytes are not assigned, so they must keep their earlier contents.
         r.Test.EchoData[0] = 0xAA; r.Test.EchoData[1] = 0xBB;
     }},
    {"test_echo_empty", "81 00", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0x81; r.Index = 0; r.Test.EchoCount = 0; }},
    {"test_echo_six", "81 00 01 02 03 04 05 06", kPayloadSize, 0,
     [](Rec& r) {
         // Six is the largest echo: with command and index it fills the 8 data bytes of a frame.
         // One more byte gives test_nine_bytes, which is refused.
         r.Command = 0x81; r.Index = 0; r.Test.EchoCount = 6;
         for (int k = 0; k < 6; ++k) r.Test.EchoData[k] = static_cast<std::uint8_t>(k + 1);
     }},
    {"test_nine_bytes", "01 00 01 02 03 04 05 06 07", kPayloadSize, -2, nullptr},
    {"test_one_byte", "01 00", 1, -2, nullptr},
    {"test_blink", "01 01 34 12", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0x01; r.Index = 1; r.Test.BlinkPeriod = 0x1234; }},
    {"test_blink_short", "01 01 34", kPayloadSize, -2, nullptr},
    {"test_bad_index", "01 02 00", kPayloadSize, -4, nullptr},

    {"productget", "03 03", kPayloadSize, 0, [](Rec& r) { r.Command = 0x03; r.Index = 3; }},
    {"productget_bad_index", "03 04", kPayloadSize, -4, nullptr},
    {"productget_too_long", "03 00 00", kPayloadSize, -2, nullptr},
    {"product_hardware", "83 00 01 02 03 04", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0x83; r.Index = 0; r.Product.HardwareVersion = 0x04030201; }},
    {"product_typename", "83 02 41 42 43 44", kPayloadSize, 0,
     [](Rec& r) {
         r.Command = 0x83; r.Index = 2;
         // The type name is taken in payload order, byte by byte, unlike the integers, which
         // arrive low byte first.
         r.Product.TypeName[0] = 0x41; r.Product.TypeName[1] = 0x42;
         r.Product.TypeName[2] = 0x43; r.Product.TypeName[3] = 0x44;
     }},
    {"product_reply_short", "83 01 01 02 03", kPayloadSize, -2, nullptr},

    {"config_reply_baudrate", "91 12 00 C2 01 00", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0x91; r.Index = 0x12; r.Config.MasterBaudRate = 115200; }},
    {"configset_frequency", "12 20 20 4E", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0x12; r.Index = 0x20; r.Config.Frequency = 20000; }},
    {"configset_negative_max", "92 23 00 80", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0x92; r.Index = 0x23; r.Config.NegativeMax = -32768; }},
    {"configset_byte", "12 35 02", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0x12; r.Index = 0x35; r.Config.ReplyMode = 2; }},
    {"configset_wrong_size", "12 20 20", kPayloadSize, -2, nullptr},
    {"configset_undefined_index", "12 03 00", kPayloadSize, -4, nullptr},
    {"configget", "11 12", kPayloadSize, 0, [](Rec& r) { r.Command = 0x11; r.Index = 0x12; }},
    {"configget_with_value", "11 12 00", kPayloadSize, -2, nullptr},
    {"configget_undefined_index", "11 37", kPayloadSize, -4, nullptr},

    {"controlget", "22 05", kPayloadSize, 0, [](Rec& r) { r.Command = 0x22; r.Index = 5; }},
    {"controlget_bad_index", "22 06", kPayloadSize, -4, nullptr},
    {"control_current", "A2 03 FF FF", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0xA2; r.Index = 3; r.Control.Current = -1; }},
    {"control_relative", "A2 05 FE FF FF FF", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0xA2; r.Index = 5; r.Control.Relative = -2; }},
    {"control_bad_index", "A2 06 00 00", kPayloadSize, -4, nullptr},
    {"control_wrong_size", "A2 04 01 00", kPayloadSize, -2, nullptr},

    {"replystart", "23 05 01", kPayloadSize, 0,
     [](Rec& r) { r.Command = 0x23; r.Index = 5; r.ReplyStart = 1; }},
    {"replystart_bad_value", "23 00 02", kPayloadSize, -6,
     [](Rec& r) { r.Command = 0x23; r.Index = 0; }},
    {"replystart_bad_index", "23 06 01", kPayloadSize, -4, nullptr},
    {"replystart_short", "A3 00", kPayloadSize, -2, nullptr},

    // Length 0 or 1: the command code and the index byte decide first.
    {"len0_unknown", "08 00", 0, -5, nullptr},
    {"len0_bare", "05 00", 0, -2, nullptr},
    {"len0_index_undefined", "11 40", 0, -4, nullptr},
    {"len0_index_defined", "11 12", 0, -2, nullptr},
    {"len1_index_defined", "22 00", 1, -2, nullptr},
    {"len1_index_undefined", "03 09", 1, -4, nullptr},
    // Longer than any frame.
    {"len9_configset", "92 12 00 C2 01 00 00 00 00", kPayloadSize, -2, nullptr},
    {"len255_bare", "10 00", 255, -2, nullptr},
    // Several checks fail: the first in the row's order decides.
    {"test_len9_bad_index", "01 07 00 00 00 00 00 00 00", kPayloadSize, -2, nullptr},
    {"product_reply_bad_index_short", "83 04 00", kPayloadSize, -4, nullptr},
    {"configset_len9_bad_index", "12 17 00 00 00 00 00 00 00", kPayloadSize, -4, nullptr},
    {"control_reply_bad_index_short", "A2 06", kPayloadSize, -4, nullptr},
    {"replystart_bad_index_short", "A3 09", kPayloadSize, -4, nullptr},
    {"replystart_long_bad_value", "23 00 05 00", kPayloadSize, -2, nullptr},
};
// clang-format on

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

// Decodes one payload into a record with known contents and compares it with a copy on which apply
// has made the permitted changes. This catches missing writes and stray ones alike, also after a
// refusal.
TEST_P(DecodeTest, Payload) {
    const DecodeCase& c = GetParam();
    const Bytes payload = Hex(c.payload);
    // Resolves the marker to the real size; explicit lengths go through unchanged.
    const std::uint32_t length = c.length == kPayloadSize ? static_cast<std::uint32_t>(payload.size()) : c.length;
    // The buffer holds exactly the listed bytes, on the heap so that the
    // address sanitizer catches any read beyond them: the payload itself, or
    // the 2 bytes that callers always provide. A 1-byte buffer is listed for
    // commands that carry no index, whose decoding must not read byte 1.
    ASSERT_TRUE(payload.size() == length || (payload.size() == 2 && length != 2)) << "table entry";
    // The vector is sized by the bytes listed, not by length, so a call with length 255 still has
    // only two readable bytes behind it.
    std::vector<std::uint8_t> buffer(payload);

    Rec r;
    // The record is deliberately not initialised with QfmtInitDataFormat: many defaults are zero
    // or equal to values in the table, such as 115200 and 20000, and a missing write would then go
    // unnoticed.
    std::memset(&r, 0xA5, sizeof r);
    Rec expected;
    // Both records start from the same bytes, so they can differ only through the decoder or
    // apply.
    std::memcpy(&expected, &r, sizeof r);
    if (c.apply != nullptr) c.apply(expected);

    EXPECT_EQ(QfmtBytesToDataFormat(length, buffer.data(), &r), c.rc);
    ExpectSameFields(r, expected);
}

INSTANTIATE_TEST_SUITE_P(Payloads, DecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.name); });

// Decodes two configuration replies in a row into one record: the second may change its own
// parameter, Command and Index, but not the parameter delivered by the first.
TEST(DataFormat, DecodingKeepsEarlierValues) {
    Rec r;
    QfmtInitDataFormat(&r);
    const Bytes a = Hex("91 12 00 C2 01 00");
    const Bytes b = Hex("91 20 10 27");
    ASSERT_EQ(QfmtBytesToDataFormat(static_cast<std::uint32_t>(a.size()), a.data(), &r), 0);
    // The first reply carries 115200, which is also the default. Moving to 9600 makes the later
    // check meaningful, since both a reset to defaults and a leftover of the first reply would
    // show.
    r.Config.MasterBaudRate = 9600;
    ASSERT_EQ(QfmtBytesToDataFormat(static_cast<std::uint32_t>(b.size()), b.data(), &r), 0);
    EXPECT_EQ(r.Config.MasterBaudRate, 9600u);
    // 10 27 is 0x2710, or 10000, and differs from the default of 20000, so the value must come
    // from the payload.
    EXPECT_EQ(r.Config.Frequency, 10000);
    // Index always names the parameter of the latest payload.
    EXPECT_EQ(r.Index, 0x20);
}

// ---------------------------------------------------------------------------
// Encoder

struct EncodeCase {
    // Also the suffix of the test name, so it has to be unique within the table.
    const char* name;
    void (*setup)(Rec&);  // applied to a record straight from QfmtInitDataFormat
    // Selects the checks made on the output. For -6 some output is already written; for the other
    // negative codes nothing may be.
    std::int32_t rc;
    const char* bytes;  // output for 0; the bytes written before -6
};

// clang-format off
const EncodeCase kEncodeCases[] = {
    {"configset_frequency", [](Rec& r) { r.Command = 0x12; r.Index = 0x20; r.Config.Frequency = 20000; },
     0, "12 20 20 4E"},
    {"configget", [](Rec& r) { r.Command = 0x11; r.Index = 0x20; }, 0, "11 20"},
    {"configset_no_index", [](Rec& r) { r.Command = 0x12; r.Index = 255; }, -4, ""},
    {"configget_undefined", [](Rec& r) { r.Command = 0x11; r.Index = 0x17; }, -4, ""},
    {"config_reply_master_id", [](Rec& r) { r.Command = 0x91; r.Index = 0x11; r.Config.MasterID = 0x12345678; },
     0, "91 11 78 56 34 12"},
    {"motorcontrol_minus_one", [](Rec& r) { r.Command = 0x21; r.ControlValue = -1; }, 0, "21 FF FF FF FF"},
    {"motorcontrol_1000", [](Rec& r) { r.Command = 0x21; r.ControlValue = 1000; }, 0, "21 E8 03 00 00"},
    {"modeset", [](Rec& r) { r.Command = 0x07; r.Mode = 2; }, 0, "07 02"},
    {"error_reply", [](Rec& r) { r.Command = 0xFF; r.Error = 3; }, 0, "FF 03"},
    {"motorstop_reply", [](Rec& r) { r.Command = 0xA0; r.MotorStop = 9; }, 0, "A0 09"},
    {"modeget", [](Rec& r) { r.Command = 0x06; r.Mode = 2; }, 0, "06"},
    {"test_echo_six",
     [](Rec& r) {
         // For encoding, EchoCount decides the length: 2 + 6 gives 8 bytes. Counts outside 0 to 6
         // are refused with -2, but only for index 0, as test_blink_ignores_count shows.
         r.Command = 0x01; r.Index = 0; r.Test.EchoCount = 6;
         // Gives 10 to 15 in hex, all different, so swapped or repeated bytes would be noticed.
         for (int k = 0; k < 6; ++k) r.Test.EchoData[k] = static_cast<std::uint8_t>(0x10 + k);
     },
     0, "01 00 10 11 12 13 14 15"},
    {"test_echo_zero", [](Rec& r) { r.Command = 0x81; r.Index = 0; r.Test.EchoCount = 0; }, 0, "81 00"},
    {"test_echo_seven", [](Rec& r) { r.Command = 0x01; r.Index = 0; r.Test.EchoCount = 7; }, -2, ""},
    {"test_echo_negative", [](Rec& r) { r.Command = 0x01; r.Index = 0; r.Test.EchoCount = -1; }, -2, ""},
    {"test_blink", [](Rec& r) { r.Command = 0x01; r.Index = 1; r.Test.BlinkPeriod = 0xBEEF; }, 0, "01 01 EF BE"},
    {"test_bad_index", [](Rec& r) { r.Command = 0x01; r.Index = 2; }, -4, ""},
    {"test_blink_ignores_count", [](Rec& r) { r.Command = 0x81; r.Index = 1; r.Test.EchoCount = 7; r.Test.BlinkPeriod = 5; },
     0, "81 01 05 00"},
    {"test_bad_index_bad_count", [](Rec& r) { r.Command = 0x01; r.Index = 2; r.Test.EchoCount = -1; }, -4, ""},
    {"productget", [](Rec& r) { r.Command = 0x03; r.Index = 3; }, 0, "03 03"},
    {"productget_bad_index", [](Rec& r) { r.Command = 0x03; r.Index = 4; }, -4, ""},
    {"product_serial", [](Rec& r) { r.Command = 0x83; r.Index = 3; }, 0, "83 03 30 30 30 30"},
    {"product_firmware", [](Rec& r) { r.Command = 0x83; r.Index = 1; r.Product.FirmwareVersion = 0x00010203; },
     0, "83 01 03 02 01 00"},
    {"controlget", [](Rec& r) { r.Command = 0x22; r.Index = 5; }, 0, "22 05"},
    {"control_reply_bad_index", [](Rec& r) { r.Command = 0xA2; r.Index = 6; }, -4, ""},
    {"control_reply_output", [](Rec& r) { r.Command = 0xA2; r.Index = 1; r.Control.Output = -300; },
     0, "A2 01 D4 FE"},
    {"replystart", [](Rec& r) { r.Command = 0x23; r.Index = 4; r.ReplyStart = 1; }, 0, "23 04 01"},
    {"replystart_value_two", [](Rec& r) { r.Command = 0x23; r.Index = 0; r.ReplyStart = 2; }, -6, "23 00"},
    {"replystart_bad_index", [](Rec& r) { r.Command = 0xA3; r.Index = 6; r.ReplyStart = 2; }, -4, ""},
    {"init_record", [](Rec&) {}, -5, ""},
    {"reserve1", [](Rec& r) { r.Command = 0x02; }, -5, ""},
    {"none_reply", [](Rec& r) { r.Command = 0x80; }, -5, ""},
    {"unknown", [](Rec& r) { r.Command = 0x7F; }, -5, ""},
};
// clang-format on

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

// Encodes one record into a marked buffer and checks the return code, the length and every byte of
// the buffer, including those that must stay unwritten.
TEST_P(EncodeTest, Record) {
    const EncodeCase& c = GetParam();
    Rec r;
    // Setup changes only what a case needs; the rest are defaults. The case init_record changes
    // nothing and is refused with -5 because Command is 0.
    QfmtInitDataFormat(&r);
    c.setup(r);

    // The four extra bytes catch writes beyond the largest payload.
    std::uint8_t out[QFMT_MAX_DATA + 4];
    std::memset(out, 0xEE, sizeof out);
    // A value no payload can have, so an untouched length can be told from a written one.
    std::uint32_t length = 0xDEADBEEF;
    // Fatal, because the branches below choose their checks by the expected code and would mislead
    // if the call returned another.
    ASSERT_EQ(QfmtDataFormatToBytes(r, &length, out), c.rc);

    const Bytes bytes = Hex(c.bytes);
    // Number of leading bytes the encoder may have changed; it stays 0 for refusals that happen
    // before any output.
    std::size_t written = 0;
    if (c.rc == 0) {
        EXPECT_EQ(length, bytes.size());
        written = bytes.size();
    } else if (c.rc == QFMT_Value) {
        // The value is checked last. For ReplyStart 2 the length 3 (command, index, value) and the
        // bytes 23 00 are already out when -6 is returned, and the third byte remains EE. Callers
        // must therefore go by the return code, not by the length.
        EXPECT_EQ(length, 3u);  // length and the first two bytes stay written
        written = 2;
    } else {
        // Command, index and echo count are checked before anything is written, so the length
        // keeps its marker.
        EXPECT_EQ(length, 0xDEADBEEF);
    }
    EXPECT_EQ(ToHex(out, written), ToHex(bytes));
    // Covers the rest of the buffer in all outcomes, from the first byte not written up to the
    // spare bytes.
    for (std::size_t k = written; k < sizeof out; ++k) EXPECT_EQ(out[k], 0xEE) << "byte " << k;
}

INSTANTIATE_TEST_SUITE_P(Records, EncodeTest, testing::ValuesIn(kEncodeCases),
                         [](const testing::TestParamInfo<EncodeCase>& p) { return std::string(p.param.name); });

}  // namespace
