// Frame receiver and serialiser.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "qfmt.h"
#include "test_util.hpp"

using qfmt_test::Bytes;
using qfmt_test::Hex;
using qfmt_test::ToHex;

namespace {

// The 0xA5 fill comes first so that a field QfmtInitCommFormat failed to set would hold 0xA5 and
// stand out, instead of being zero by chance.
QFMT_PARA_COMM_FORMAT Fresh() {
    QFMT_PARA_COMM_FORMAT r;
    std::memset(&r, 0xA5, sizeof r);
    QfmtInitCommFormat(&r);
    return r;
}

// What one received byte must lead to: the return code of the call, then State and Index as the
// record holds them afterwards.
struct Step {
    std::int32_t rc;
    std::int32_t state;
    std::int32_t index;
};

// One byte stream with the receiver's expected reaction to each byte. The steps list needs exactly
// one entry per byte in the hex string, noise bytes included, or StepByStep stops before feeding
// anything.
struct ParseCase {
    const char* name;
    const char* bytes;
    std::vector<Step> steps;  // after each byte
    // The frame left in the record after the last byte.
    std::uint8_t id;
    // Reads 0 when the last frame was refused for its length or has been dropped by a later byte,
    // even though the ID of that frame is still in the record.
    std::uint8_t length;
    // Only as many data bytes as listed here are compared, so an empty string checks none.
    const char* data;
};

constexpr std::int32_t S = QFMT_INDEX_START;
constexpr std::int32_t I = QFMT_INDEX_ID;
constexpr std::int32_t L = QFMT_INDEX_LENGTH;
constexpr std::int32_t kEmpty = QFMT_STATE_EMPTY;
constexpr std::int32_t kBusy = QFMT_STATE_INCOMPLETE;
constexpr std::int32_t kDone = QFMT_STATE_COMPLETE;
constexpr std::int32_t kError = QFMT_STATE_ERROR;

// clang-format off
const ParseCase kParseCases[] = {
    {"one_byte_frame", "02 01 01 05 07",
     {{0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {0, kDone, S}},
     0x01, 1, "05"},
    {"noise_before_frame", "FF 00 02 01 01 05 07",
     {{0, kEmpty, S}, {0, kEmpty, S}, {0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1},
      {0, kDone, S}},
     0x01, 1, "05"},
    {"data_equal_to_start_code", "02 00 02 02 02 06",
     {{0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {0, kBusy, 2}, {0, kDone, S}},
     0x00, 2, "02 02"},
    {"checksum_keeps_low_byte", "02 FF 02 FF FF FF",
     {{0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {0, kBusy, 2}, {0, kDone, S}},
     0xFF, 2, "FF FF"},
    {"eight_data_bytes", "02 10 08 01 02 03 04 05 06 07 08 3C",
     {{0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {0, kBusy, 2}, {0, kBusy, 3},
      {0, kBusy, 4}, {0, kBusy, 5}, {0, kBusy, 6}, {0, kBusy, 7}, {0, kBusy, 8}, {0, kDone, S}},
     0x10, 8, "01 02 03 04 05 06 07 08"},
    {"length_zero_then_frame", "02 00 00 02 01 01 05 07",
     {{0, kBusy, I}, {0, kBusy, L}, {-2, kError, S}, {0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0},
      {0, kBusy, 1}, {0, kDone, S}},
     0x01, 1, "05"},
    {"length_nine_then_frame", "02 00 09 02 01 01 05 07",
     {{0, kBusy, I}, {0, kBusy, L}, {-2, kError, S}, {0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0},
      {0, kBusy, 1}, {0, kDone, S}},
     0x01, 1, "05"},
    // After a refused length the bytes already taken are not rescanned: the ID
    // 02 does not become a start code, so what follows is dropped as noise.
    {"refused_frame_not_rescanned", "02 02 FF 01 01 05 07",
     {{0, kBusy, I}, {0, kBusy, L}, {-2, kError, S}, {0, kEmpty, S}, {0, kEmpty, S}, {0, kEmpty, S},
      {0, kEmpty, S}},
     0x02, 0, ""},
    {"wrong_checksum", "02 01 01 05 08",
     {{0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {-3, kError, S}},
     0x01, 1, "05"},
    // The byte after a bad checksum is examined as a possible start code.
    {"wrong_checksum_then_frame", "02 01 01 05 02 02 01 01 05 07",
     {{0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {-3, kError, S}, {0, kBusy, I},
      {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {0, kDone, S}},
     0x01, 1, "05"},
    // The sum of an earlier frame does not leak into the next one.
    {"sum_restarts_per_frame", "02 01 01 05 07 02 03 01 04 08",
     {{0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {0, kDone, S}, {0, kBusy, I},
      {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {0, kDone, S}},
     0x03, 1, "04"},
    // The completed frame is dropped by the next byte; its data stays.
    {"byte_after_complete_frame", "02 01 01 05 07 FF",
     {{0, kBusy, I}, {0, kBusy, L}, {0, kBusy, 0}, {0, kBusy, 1}, {0, kDone, S}, {0, kEmpty, S}},
     0x01, 0, ""},
};
// clang-format on

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTest : public testing::TestWithParam<ParseCase> {};

// Feeds the stream one byte at a time into a single record and checks the result after each call,
// so a wrong transition is reported at the byte that caused it. The frame fields are checked once,
// after the last byte.
TEST_P(ParseTest, StepByStep) {
    const ParseCase& c = GetParam();
    const Bytes bytes = Hex(c.bytes);
    // The loop indexes steps with the byte position, so a shorter list would be read past its end.
    ASSERT_EQ(bytes.size(), c.steps.size());
    QFMT_PARA_COMM_FORMAT r = Fresh();
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const std::int32_t rc = QfmtCreateCommFormat(&r, bytes[k]);
        EXPECT_EQ(rc, c.steps[k].rc) << "byte " << k;
        EXPECT_EQ(r.State, c.steps[k].state) << "byte " << k;
        EXPECT_EQ(r.Index, c.steps[k].index) << "byte " << k;
    }
    EXPECT_EQ(r.ID, c.id);
    EXPECT_EQ(r.Length, c.length);
    const Bytes data = Hex(c.data);
    // The expected data sets the number of bytes compared, not r.Length.
    EXPECT_EQ(ToHex(r.Data, data.size()), ToHex(data));
}

// The case name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, ParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

// The fill value is nonzero, so each zero found afterwards was written by QfmtInitCommFormat.
TEST(CommFormat, InitEmptiesRecord) {
    QFMT_PARA_COMM_FORMAT r;
    std::memset(&r, 0x5A, sizeof r);
    QfmtInitCommFormat(&r);
    EXPECT_EQ(r.State, QFMT_STATE_EMPTY);
    EXPECT_EQ(r.Index, QFMT_INDEX_START);
    EXPECT_EQ(r.ID, 0);
    EXPECT_EQ(r.Length, 0);
    EXPECT_EQ(ToHex(r.Data, 8), "00 00 00 00 00 00 00 00");
    EXPECT_EQ(r.Sum, 0);
}

// A whole frame is received first, then a second one starts with ID 0x33 and is refused at its
// length byte. This shows which fields belong to the new frame and which survive from the old one.
TEST(CommFormat, RefusedLengthKeepsLengthZeroAndSum) {
    QFMT_PARA_COMM_FORMAT r = Fresh();
    for (std::uint8_t b : Hex("02 01 01 05 07 02 33")) {
        ASSERT_EQ(QfmtCreateCommFormat(&r, b), 0);
    }
    // 0x0A is 10, above the limit of 8 data bytes.
    EXPECT_EQ(QfmtCreateCommFormat(&r, 0x0A), QFMT_Length);
    EXPECT_EQ(r.Length, 0);
    // The sum restarted with the second frame and holds its ID alone. The refused length byte is
    // not added, which would have given 0x3D.
    EXPECT_EQ(r.Sum, 0x33);
    EXPECT_EQ(r.ID, 0x33);
    EXPECT_EQ(r.Data[0], 0x05);  // data of the earlier frame stays
}

// Records that no function of the library leaves behind: the byte is refused,
// the receiver goes back to the frame search and nothing outside Data is written.
struct BrokenCase {
    // Position to plant in the record. It may be impossible by itself, as 9 or INT_MIN, or only in
    // combination with the length, as 5 with Length 3, where the checksum position would be 3.
    std::int32_t index;
    // A value above 8 must be refused even while Index is still negative, as in {-2, 9}.
    std::uint8_t length;
};

// clang-format off
const BrokenCase kBrokenCases[] = {
    {-4, 1}, {INT_MIN, 1}, {9, 8}, {100, 8}, {INT_MAX, 8},
    {0, 0}, {8, 0}, {3, 9}, {8, 255}, {0, 200}, {5, 3}, {2, 1}, {-2, 9}, {-1, 200},
};
// clang-format on

TEST(CommFormat, BrokenInvariantsAreRefused) {
    for (const BrokenCase& c : kBrokenCases) {
        SCOPED_TRACE(testing::Message() << "Index " << c.index << " Length " << int(c.length));
        // The record sits between two 16-byte zones with a known fill, so a write just before or
        // just after it shows up in the final comparison.
        struct {
            std::uint8_t before[16];
            QFMT_PARA_COMM_FORMAT r;
            std::uint8_t after[16];
        } guarded;
        // Filling the whole struct also gives any padding bytes a defined value, which the memcmp
        // below depends on.
        std::memset(&guarded, 0xC3, sizeof guarded);
        guarded.r.State = QFMT_STATE_INCOMPLETE;
        guarded.r.Index = c.index;
        guarded.r.Length = c.length;
        decltype(guarded) expected;
        // A byte copy carries padding along; plain assignment need not, and memcmp would then see
        // differences that mean nothing.
        std::memcpy(&expected, &guarded, sizeof guarded);

        // The byte passed is itself a start code, yet it is consumed by the refusal: Index ends at
        // the frame search, not at the ID position.
        EXPECT_EQ(QfmtCreateCommFormat(&guarded.r, 0x02), QFMT_Length);
        EXPECT_EQ(guarded.r.State, QFMT_STATE_ERROR);
        EXPECT_EQ(guarded.r.Index, QFMT_INDEX_START);
        EXPECT_EQ(guarded.r.Length, 0);
        // Only these three fields may change. Their new values are copied into the expected image,
        // so the memcmp demands that ID, Data, Sum and both guard zones are untouched.
        expected.r.State = guarded.r.State;
        expected.r.Index = guarded.r.Index;
        expected.r.Length = guarded.r.Length;
        EXPECT_EQ(std::memcmp(&guarded, &expected, sizeof guarded), 0);

        // The next frame is received normally.
        for (std::uint8_t b : Hex("02 01 01 05")) {
            // A fresh start code is needed here, because the 02 given above did not open a frame.
            ASSERT_EQ(QfmtCreateCommFormat(&guarded.r, b), 0);
        }
        EXPECT_EQ(QfmtCreateCommFormat(&guarded.r, 0x07), 0);
        EXPECT_EQ(guarded.r.State, QFMT_STATE_COMPLETE);
    }
}

TEST(CommFormat, LastValidPositionIsAccepted) {
    // Index 8 with Length 8 is the checksum position of a full frame.
    QFMT_PARA_COMM_FORMAT r = Fresh();
    r.Index = 8;
    r.Length = 8;
    // The receiver compares the checksum byte with this running sum and does not recompute it from
    // ID and Data, so planting 0x44 is enough for the byte 0x44 to complete the frame.
    r.Sum = 0x44;
    EXPECT_EQ(QfmtCreateCommFormat(&r, 0x44), 0);
    EXPECT_EQ(r.State, QFMT_STATE_COMPLETE);
}

// A record to serialise and the frame it must give. The checksum is the low byte of ID plus length
// plus data, without the start code: for 00 05 21 E8 03 00 00 the sum is 0x111, so the frame ends
// in 11.
struct SerialiseCase {
    std::uint8_t id;
    std::uint8_t length;
    // All 8 bytes must be listed, since the test copies 8 whatever the length is. EE marks those
    // beyond the length, which must not reach the frame.
    const char* data;   // the record's 8 data bytes
    const char* frame;  // expected output; empty: refused with -2
};

// clang-format off
const SerialiseCase kSerialiseCases[] = {
    {0x01, 1, "05 EE EE EE EE EE EE EE", "02 01 01 05 07"},
    {0x00, 5, "21 E8 03 00 00 EE EE EE", "02 00 05 21 E8 03 00 00 11"},
    {0x00, 2, "02 02 EE EE EE EE EE EE", "02 00 02 02 02 06"},
    {0xFF, 2, "FF FF EE EE EE EE EE EE", "02 FF 02 FF FF FF"},
    {0x10, 8, "01 02 03 04 05 06 07 08", "02 10 08 01 02 03 04 05 06 07 08 3C"},
    {0x00, 0, "01 02 03 04 05 06 07 08", ""},
    {0x00, 9, "01 02 03 04 05 06 07 08", ""},
    {0x00, 255, "01 02 03 04 05 06 07 08", ""},
};
// clang-format on

TEST(CommFormat, Serialise) {
    // State, Index and Sum are given values unlike those of a fresh record, to show that the
    // output depends on ID, Length and Data alone.
    for (const SerialiseCase& c : kSerialiseCases) {
        SCOPED_TRACE(testing::Message() << "ID " << int(c.id) << " Length " << int(c.length));
        QFMT_PARA_COMM_FORMAT r = Fresh();
        r.State = QFMT_STATE_ERROR;
        r.Index = 4;
        r.ID = c.id;
        r.Length = c.length;
        const Bytes data = Hex(c.data);
        std::memcpy(r.Data, data.data(), 8);
        r.Sum = 0x99;
        QFMT_PARA_COMM_FORMAT before;
        // Copied as bytes so that the later memcmp also matches in padding.
        std::memcpy(&before, &r, sizeof r);

        // Four spare bytes behind the largest frame, filled with 0xEE, make an overrun visible
        // without leaving the array.
        std::uint8_t out[QFMT_MAX_FRAME + 4];
        std::memset(out, 0xEE, sizeof out);
        // No valid frame has this length, so finding it again proves that a refused call did not
        // write the length.
        std::uint32_t length = 12345;
        const std::int32_t rc = QfmtCreateCommBytes(&r, &length, out);

        const Bytes frame = Hex(c.frame);
        if (frame.empty()) {
            // A refusal must have no side effects: length, record and output buffer all keep their
            // earlier contents.
            EXPECT_EQ(rc, QFMT_Length);
            EXPECT_EQ(length, 12345u);
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
            for (std::uint8_t b : out) EXPECT_EQ(b, 0xEE);
            continue;
        }
        EXPECT_EQ(rc, 0);
        // Fatal on mismatch, because length is used below to read from out.
        ASSERT_EQ(length, frame.size());
        EXPECT_EQ(ToHex(out, length), ToHex(frame));
        EXPECT_EQ(out[length], 0xEE);  // nothing past the frame
        // The serialiser stores the checksum it computed in the record, replacing the 0x99 set
        // above.
        EXPECT_EQ(r.Sum, frame.back());
        EXPECT_EQ(r.State, QFMT_STATE_ERROR);  // state and position left alone
        EXPECT_EQ(r.Index, 4);
    }
}

}  // namespace
