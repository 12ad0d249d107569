// Properties over whole tables and long streams: encoder and decoder agree on
// every command and index, serialised frames parse back, and frames survive
// interleaved noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "qfmt.h"
#include "test_util.hpp"

using qfmt_test::Bytes;
using qfmt_test::ToHex;

namespace {

using Rec = QFMT_PARA_DATA_FORMAT;

struct CommandRow {
    std::uint8_t command;
    std::vector<int> indexes;  // empty: the command carries no index
};

const std::vector<int> kTestIdx{0x00, 0x01};
const std::vector<int> kProductIdx{0x00, 0x01, 0x02, 0x03};
const std::vector<int> kConfigIdx{0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x20,
                                  0x21, 0x22, 0x23, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36};
const std::vector<int> kControlIdx{0x00, 0x01, 0x02, 0x03, 0x04, 0x05};

const std::vector<CommandRow> kCommands{
    {0x01, kTestIdx},   {0x81, kTestIdx},    {0x03, kProductIdx}, {0x83, kProductIdx}, {0x05, {}},
    {0x85, {}},         {0x06, {}},          {0x86, {}},          {0x07, {}},          {0x87, {}},
    {0x10, {}},         {0x90, {}},          {0x11, kConfigIdx},  {0x91, kConfigIdx},  {0x12, kConfigIdx},
    {0x92, kConfigIdx}, {0x13, {}},          {0x93, {}},          {0x14, {}},          {0x94, {}},
    {0x15, {}},         {0x95, {}},          {0x20, {}},          {0xA0, {}},          {0x21, {}},
    {0xA1, {}},         {0x22, kControlIdx}, {0xA2, kControlIdx}, {0x23, kControlIdx}, {0xA3, kControlIdx},
    {0xFF, {}},
};

void FillRandom(void* p, std::size_t n, std::mt19937& rng) {
    auto* b = static_cast<std::uint8_t*>(p);
    for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>(rng());
}

TEST(RoundTrip, CodesOutsideTheTableAreRefused) {
    std::set<int> known;
    for (const CommandRow& row : kCommands) known.insert(row.command);
    for (int c = 0; c < 256; ++c) {
        if (known.count(c) != 0) continue;
        SCOPED_TRACE(testing::Message() << "command " << c);
        Rec r;
        QfmtInitDataFormat(&r);
        r.Command = static_cast<std::uint8_t>(c);
        r.Index = 0;
        std::uint8_t out[8];
        std::uint32_t length = 77;
        EXPECT_EQ(QfmtDataFormatToBytes(r, &length, out), QFMT_Command);
        EXPECT_EQ(length, 77u);
        const std::uint8_t payload[8] = {static_cast<std::uint8_t>(c), 0, 0, 0, 0, 0, 0, 0};
        for (std::uint32_t len = 0; len <= 8; ++len) {
            EXPECT_EQ(QfmtBytesToDataFormat(len, payload, &r), QFMT_Command);
        }
    }
}

// For every command and every index value: the encoder accepts exactly the
// indexes of the command's table, and decoding its output into an unrelated
// record restores every field that the encoder read, writing nothing else.
TEST(RoundTrip, EncodeThenDecodeRestoresFields) {
    std::mt19937 rng(20240611u);
    for (const CommandRow& row : kCommands) {
        const bool indexed = !row.indexes.empty();
        for (int i = 0; i < 256; ++i) {
            const bool valid = !indexed || std::find(row.indexes.begin(), row.indexes.end(), i) != row.indexes.end();
            // Echo payloads of every size; otherwise a few random records.
            const int trials = (row.command & 0x7F) == 0x01 && i == 0 ? 7 : 3;
            for (int t = 0; t < trials; ++t) {
                SCOPED_TRACE(testing::Message() << "command " << int(row.command) << " index " << i << " trial " << t);
                Rec src;
                FillRandom(&src, sizeof src, rng);
                src.Command = row.command;
                src.Index = static_cast<std::uint8_t>(i);
                src.Test.EchoCount = (row.command & 0x7F) == 0x01 ? t : static_cast<int>(rng() % 7);
                src.ReplyStart = static_cast<std::uint8_t>(rng() & 1);

                std::uint8_t out[8];
                std::uint32_t length = 0;
                const std::int32_t rc = QfmtDataFormatToBytes(src, &length, out);
                if (!valid) {
                    EXPECT_EQ(rc, QFMT_Index);
                    continue;
                }
                ASSERT_EQ(rc, 0);
                ASSERT_GE(length, 1u);
                ASSERT_LE(length, 8u);
                EXPECT_EQ(out[0], row.command);
                if (indexed) {
                    EXPECT_EQ(out[1], i);
                }

                Rec before;
                FillRandom(&before, sizeof before, rng);
                Rec dst;
                std::memcpy(&dst, &before, sizeof dst);
                ASSERT_EQ(QfmtBytesToDataFormat(length, out, &dst), 0) << ToHex(out, length);
                EXPECT_EQ(dst.Command, row.command);
                if (indexed) {
                    EXPECT_EQ(dst.Index, i);
                }

                // The encoder reads exactly the carried fields: the same output
                // means they are all restored.
                std::uint8_t again[8];
                std::uint32_t againLength = 0;
                ASSERT_EQ(QfmtDataFormatToBytes(dst, &againLength, again), 0);
                EXPECT_EQ(ToHex(again, againLength), ToHex(out, length));

                // Every byte of the record is either the old one or the source's.
                const auto* d = reinterpret_cast<const std::uint8_t*>(&dst);
                const auto* b = reinterpret_cast<const std::uint8_t*>(&before);
                const auto* s = reinterpret_cast<const std::uint8_t*>(&src);
                for (std::size_t k = 0; k < sizeof dst; ++k) {
                    EXPECT_TRUE(d[k] == b[k] || d[k] == s[k]) << "record byte " << k;
                }
            }
        }
    }
}

void ExpectInvariants(const QFMT_PARA_COMM_FORMAT& r) {
    EXPECT_GE(r.Index, QFMT_INDEX_START);
    EXPECT_LE(r.Index, 8);
    EXPECT_LE(r.Length, 8);
    if (r.Index >= 0) {
        EXPECT_LE(r.Index, r.Length);
    }
    EXPECT_TRUE(r.State == QFMT_STATE_EMPTY || r.State == QFMT_STATE_INCOMPLETE || r.State == QFMT_STATE_COMPLETE ||
                r.State == QFMT_STATE_ERROR);
}

Bytes Serialise(std::uint8_t id, std::uint8_t length, const std::uint8_t* data) {
    QFMT_PARA_COMM_FORMAT r;
    QfmtInitCommFormat(&r);
    r.ID = id;
    r.Length = length;
    std::memcpy(r.Data, data, length);
    std::uint8_t out[QFMT_MAX_FRAME];
    std::uint32_t n = 0;
    EXPECT_EQ(QfmtCreateCommBytes(&r, &n, out), 0);
    return Bytes(out, out + n);
}

// Every frame that the serialiser writes parses back whole, into a fresh
// record and into one record that receives them all in a row.
TEST(RoundTrip, SerialisedFramesParseBack) {
    std::mt19937 rng(7u);
    QFMT_PARA_COMM_FORMAT shared;
    QfmtInitCommFormat(&shared);
    for (int id = 0; id < 256; ++id) {
        for (std::uint8_t len = 1; len <= 8; ++len) {
            std::uint8_t data[8];
            for (std::uint8_t& b : data) b = (rng() % 4 == 0) ? 0x02 : static_cast<std::uint8_t>(rng());
            const Bytes frame = Serialise(static_cast<std::uint8_t>(id), len, data);
            ASSERT_EQ(frame.size(), len + 4u);
            SCOPED_TRACE(ToHex(frame));

            QFMT_PARA_COMM_FORMAT fresh;
            QfmtInitCommFormat(&fresh);
            for (QFMT_PARA_COMM_FORMAT* r : {&fresh, &shared}) {
                for (std::size_t k = 0; k < frame.size(); ++k) {
                    ASSERT_EQ(QfmtCreateCommFormat(r, frame[k]), 0);
                    ASSERT_EQ(r->State, k + 1 < frame.size() ? QFMT_STATE_INCOMPLETE : QFMT_STATE_COMPLETE);
                }
                EXPECT_EQ(r->ID, id);
                EXPECT_EQ(r->Length, len);
                EXPECT_EQ(ToHex(r->Data, len), ToHex(data, len));
                EXPECT_EQ(r->Index, QFMT_INDEX_START);
            }
        }
    }
}

// Valid frames, some of them corrupted, interleaved with random noise rich in
// start codes. A frame is intact when none of its bytes was changed; an
// intact frame must be received whenever the receiver is in the frame search
// when its start byte arrives. A frame in progress began with a start code
// accepted at most 11 bytes earlier, so a start byte with no 0x02 among the
// 11 bytes before it (or before the stream start) is certain to find the
// search state; that independent rule is checked against the receiver too.
TEST(RoundTrip, FramesSurviveNoise) {
    struct Sent {
        std::size_t start;
        bool intact;
        std::uint8_t id;
        std::uint8_t length;
        std::uint8_t data[8];
    };

    std::mt19937 rng(0x51F7u);
    Bytes stream;
    std::vector<Sent> sent;
    for (int segment = 0; segment < 4000; ++segment) {
        const std::size_t noise = rng() % 24;
        for (std::size_t k = 0; k < noise; ++k) {
            stream.push_back(rng() % 6 == 0 ? 0x02 : static_cast<std::uint8_t>(rng()));
        }
        Sent s{};
        s.start = stream.size();
        s.id = rng() % 8 == 0 ? 0x02 : static_cast<std::uint8_t>(rng());
        s.length = static_cast<std::uint8_t>(1 + rng() % 8);
        for (std::uint8_t& b : s.data) b = rng() % 5 == 0 ? 0x02 : static_cast<std::uint8_t>(rng());
        Bytes frame = Serialise(s.id, s.length, s.data);
        s.intact = rng() % 8 != 0;
        if (!s.intact) {
            frame[rng() % frame.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        }
        stream.insert(stream.end(), frame.begin(), frame.end());
        sent.push_back(s);
    }

    QFMT_PARA_COMM_FORMAT r;
    QfmtInitCommFormat(&r);
    std::size_t next = 0;          // next frame whose start is ahead
    const Sent* expect = nullptr;  // intact frame being received in step
    std::size_t expected = 0, byRule = 0, received = 0, intact = 0;
    for (std::size_t p = 0; p < stream.size(); ++p) {
        if (next < sent.size() && sent[next].start == p) {
            const Sent& s = sent[next++];
            bool clear = true;
            for (std::size_t q = p >= 11 ? p - 11 : 0; q < p; ++q) clear = clear && stream[q] != 0x02;
            if (clear) {
                ++byRule;
                EXPECT_EQ(r.Index, QFMT_INDEX_START) << "stream byte " << p;
            }
            intact += s.intact ? 1 : 0;
            if (s.intact && r.Index == QFMT_INDEX_START) {
                expect = &s;
                ++expected;
            }
        }
        const std::int32_t rc = QfmtCreateCommFormat(&r, stream[p]);
        ExpectInvariants(r);
        if (expect != nullptr) {
            const std::size_t end = expect->start + expect->length + 3u;
            if (p < end) {
                ASSERT_EQ(rc, 0) << "stream byte " << p;
                ASSERT_EQ(r.State, QFMT_STATE_INCOMPLETE) << "stream byte " << p;
            } else {
                ASSERT_EQ(rc, 0) << "stream byte " << p;
                ASSERT_EQ(r.State, QFMT_STATE_COMPLETE) << "stream byte " << p;
                EXPECT_EQ(r.ID, expect->id);
                EXPECT_EQ(r.Length, expect->length);
                EXPECT_EQ(ToHex(r.Data, r.Length), ToHex(expect->data, expect->length));
                ++received;
                expect = nullptr;
            }
        }
    }
    EXPECT_EQ(received, expected);
    // The stream must exercise both sides: most intact frames in step, some lost.
    EXPECT_GT(byRule, 0u);
    EXPECT_GT(expected, intact / 2);
    EXPECT_LT(expected, intact);
}

}  // namespace
