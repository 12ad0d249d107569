/*
 * Drives a CommunicationFormat as receiver and as sender of short frames, and checks the exception
 * type that reports its failures. A frame is the start code 0x02, an id byte, a length from 1 to
 * 8, that many data bytes and a checksum, the low 8 bits of the sum of the bytes between start
 * code and checksum. Create takes one byte at a time and moves the state along in a record; Data
 * and GetBytes work on the same record. Whether the object owns that record or borrows the
 * caller's decides what Dispose leaves usable.
 */
#include <Orvane/Kinetrix/ModelQ/CommunicationFormat.hpp>
#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

#include <gtest/gtest.h>

#include "format_error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Orvane::Kinetrix::ModelQ;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Passes the bytes on one by one, as they would arrive on a line. An exception from Create leaves
// this loop and drops the remaining bytes, so it suits only input that is expected to be accepted.
void Feed(CommunicationFormat& frame, const Bytes& bytes) {
    for (std::uint8_t b : bytes) {
        frame.Create(b);
    }
}

}  // namespace

TEST(FormatException, MessagesAndCodes) {
    struct Row {
        std::int32_t code;
        const char* text;
    };
    // The codes from 0 down to -6 have texts of their own; everything outside, such as the
    // neighbours 1 and -7 or the extreme INT32_MIN, falls back to one common text.
    const Row rows[] = {
        {0, "エラーなし"},
        {-1, "無効な値です。"},
        {-2, "データ長に問題があります。"},
        {-3, "チェックサムが違います。"},
        {-4, "パラメータのインデックスに問題があります。"},
        {-5, "コマンドに問題があります。"},
        {-6, "パラメータの値に問題があります。"},
        {1, "不明なエラーです。"},
        {-7, "不明なエラーです。"},
        {-110, "不明なエラーです。"},
        {INT32_MIN, "不明なエラーです。"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatException::ToString(row.code), row.text) << row.code;
        const FormatException e(row.code);
        EXPECT_EQ(e.ErrorCode(), row.code);
        // Building from a code takes the message from ToString, so the two cannot differ for a
        // code in this table.
        EXPECT_STREQ(e.what(), row.text);
    }
    EXPECT_EQ(FormatException::Value, -6);
    EXPECT_EQ(FormatException::Command, -5);
    EXPECT_EQ(FormatException::Index, -4);
    EXPECT_EQ(FormatException::CheckSum, -3);
    EXPECT_EQ(FormatException::Length, -2);
    EXPECT_EQ(FormatException::Invalid, -1);
    EXPECT_EQ(FormatException::None, 0);

    FormatException fromText(std::string("文字列が足りません。"));
    EXPECT_STREQ(fromText.what(), "文字列が足りません。");
    EXPECT_EQ(fromText.ErrorCode(), 0);
    fromText.ErrorCode(-3);
    EXPECT_EQ(fromText.ErrorCode(), -3);
    // Setting a code afterwards does not replace the text: what() keeps the message from
    // construction, and the two may then disagree.
    EXPECT_STREQ(fromText.what(), "文字列が足りません。");
    const FormatException plain;
    EXPECT_EQ(plain.ErrorCode(), 0);
    EXPECT_STRNE(plain.what(), "");
    // Catchable as a standard exception.
    EXPECT_THROW(throw FormatException(FormatException::Index), std::runtime_error);
}

TEST(CommunicationFormat, NewObjectIsEmpty) {
    CommunicationFormat frame;
    EXPECT_EQ(frame.State(), FormatState::Empty);
    EXPECT_EQ(frame.Index(), CommunicationFormat::IndexStart);
    EXPECT_EQ(frame.ID(), 0);
    EXPECT_EQ(frame.Data(), std::nullopt);
    EXPECT_EQ(CommunicationFormat::IndexId, -2);
    EXPECT_EQ(CommunicationFormat::IndexLength, -1);
    EXPECT_EQ(CommunicationFormat::IndexData, 0);
    EXPECT_EQ(CommunicationFormat::CodeStart, 2);
    // Error is the only negative state among these three, and Complete is zero, so a state must
    // not be tested as if nonzero meant success.
    EXPECT_EQ(FormatState::Error, -1);
    EXPECT_EQ(FormatState::Complete, 0);
    EXPECT_EQ(FormatState::Incomplete, 2);
}

// Runs each byte sequence through a new object and names the one byte, if there is one, at which
// Create must throw. Lengths 0 and 9 lie just outside the valid range and fail on the length byte
// itself, before any data is taken.
TEST(CommunicationFormat, ReceivesFramesAndReportsBadOnes) {
    struct Row {
        const char* what;
        Bytes bytes;
        int throwsAt;  // position of the byte that throws, -1 for none
        std::int32_t code;
        std::int32_t state;
        std::uint8_t id;
        std::optional<Bytes> data;
    };
    // In the first row the checksum is 0x01 + 0x01 + 0x05 = 0x07; the start code is left out. In
    // the wrapping row 0xFF + 0x02 + 0xFF + 0xFF = 0x2FF, of which 0xFF remains. A 0x02 inside a
    // frame is plain data, because the start code is looked for only between frames.
    const Row rows[] = {
        {"one data byte", {0x02, 0x01, 0x01, 0x05, 0x07}, -1, 0, FormatState::Complete, 0x01, Bytes{0x05}},
        {"noise first", {0xFF, 0x00, 0x02, 0x01, 0x01, 0x05, 0x07}, -1, 0, FormatState::Complete, 0x01, Bytes{0x05}},
        {"start code as data",
         {0x02, 0x00, 0x02, 0x02, 0x02, 0x06},
         -1,
         0,
         FormatState::Complete,
         0x00,
         Bytes{0x02, 0x02}},
        {"checksum wraps", {0x02, 0xFF, 0x02, 0xFF, 0xFF, 0xFF}, -1, 0, FormatState::Complete, 0xFF, Bytes{0xFF, 0xFF}},
        {"eight data bytes",
         {0x02, 0x10, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x3C},
         -1,
         0,
         FormatState::Complete,
         0x10,
         Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
        {"length 0", {0x02, 0x01, 0x00}, 2, FormatException::Length, FormatState::Error, 0x01, std::nullopt},
        {"length 9", {0x02, 0x01, 0x09}, 2, FormatException::Length, FormatState::Error, 0x01, std::nullopt},
        {"wrong checksum",
         {0x02, 0x01, 0x01, 0x05, 0x08},
         4,
         FormatException::CheckSum,
         FormatState::Error,
         0x01,
         Bytes{0x05}},
        {"half a frame", {0x02, 0x01, 0x02, 0x05}, -1, 0, FormatState::Incomplete, 0x01, Bytes{0x05, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CommunicationFormat frame;
        for (std::size_t i = 0; i < row.bytes.size(); ++i) {
            std::string message;
            // Each byte is checked on its own, so an exception that comes too early or too late
            // also fails; nullopt stands for no exception.
            const auto code = CodeOf([&] { frame.Create(row.bytes[i]); }, &message);
            if (static_cast<int>(i) == row.throwsAt) {
                ASSERT_EQ(code, row.code) << "byte " << i;
                EXPECT_EQ(message, FormatException::ToString(row.code));
            } else {
                ASSERT_EQ(code, std::nullopt) << "byte " << i;
            }
        }
        EXPECT_EQ(frame.State(), row.state);
        EXPECT_EQ(frame.ID(), row.id);
        // What remains depends on the failure: a bad length leaves no data, a bad checksum leaves
        // the received bytes readable. For half a frame the full announced length is returned,
        // with 0x00 where the second byte has not arrived, so State must be checked before the
        // data is used.
        EXPECT_EQ(frame.Data(), row.data);
        if (row.state == FormatState::Incomplete) {
            continue;  // the frame goes on with the next byte
        }
        EXPECT_EQ(frame.Index(), CommunicationFormat::IndexStart);
        // No failure is sticky: a good frame follows normally.
        Feed(frame, {0x02, 0x21, 0x01, 0x05, 0x27});
        EXPECT_EQ(frame.State(), FormatState::Complete);
        EXPECT_EQ(frame.ID(), 0x21);
        EXPECT_EQ(frame.Data(), (Bytes{0x05}));
    }
}

// A completed frame can be read only until the next byte: even 0x00, which starts nothing, resets
// the state and drops the data. A receiver therefore has to take the frame out before it feeds
// more.
TEST(CommunicationFormat, NextByteAfterAFrameEndsIt) {
    CommunicationFormat frame;
    Feed(frame, {0x02, 0x01, 0x01, 0x05, 0x07});
    frame.Create(0x00);
    EXPECT_EQ(frame.State(), FormatState::Empty);
    EXPECT_EQ(frame.Data(), std::nullopt);

    Feed(frame, {0x02, 0x01, 0x01, 0x05, 0x07});
    frame.Clear();
    EXPECT_EQ(frame.State(), FormatState::Empty);
    EXPECT_EQ(frame.Index(), CommunicationFormat::IndexStart);
    EXPECT_EQ(frame.ID(), 0);
    EXPECT_EQ(frame.Data(), std::nullopt);
}

// Checks sending, then feeds the produced bytes to a second object to show that both directions
// agree. In the second row the checksum is 0x00 + 0x05 + 0x21 + 0xE8 + 0x03 = 0x111, cut to 0x11.
TEST(CommunicationFormat, SerialisesFramesAndRefusesBadLengths) {
    struct Row {
        std::uint8_t id;
        Bytes data;
        std::optional<Bytes> frame;  // null: GetBytes throws the length error
        std::uint8_t sum;
    };
    const Row rows[] = {
        {0x01, {0x05}, Bytes{0x02, 0x01, 0x01, 0x05, 0x07}, 0x07},
        {0x00, {0x21, 0xE8, 0x03, 0x00, 0x00}, Bytes{0x02, 0x00, 0x05, 0x21, 0xE8, 0x03, 0x00, 0x00, 0x11}, 0x11},
        {0xFF, {0xFF, 0xFF}, Bytes{0x02, 0xFF, 0x02, 0xFF, 0xFF, 0xFF}, 0xFF},
        // Ten bytes given: the first eight are kept, later ones are ignored.
        {0x10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, Bytes{0x02, 0x10, 0x08, 1, 2, 3, 4, 5, 6, 7, 8, 0x3C}, 0x3C},
        {0x01, {}, std::nullopt, 0xAA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.data));
        QFMT_PARA_COMM_FORMAT record{};
        CommunicationFormat frame(&record);
        // A marker, set after the constructor because that resets the record. The row without data
        // expects it to survive, which shows that GetBytes refuses the length before it writes a
        // checksum.
        record.Sum = 0xAA;
        frame.ID(row.id);
        frame.Data(row.data);
        if (row.frame) {
            EXPECT_EQ(frame.GetBytes(), *row.frame);
            // What is sent is received as the same frame.
            CommunicationFormat receiver;
            Feed(receiver, *row.frame);
            EXPECT_EQ(receiver.State(), FormatState::Complete);
            EXPECT_EQ(receiver.ID(), row.id);
            // Compared with frame.Data() and not with row.data, because of ten given bytes only
            // eight were kept.
            EXPECT_EQ(receiver.Data(), frame.Data());
        } else {
            // Setting an empty sequence is allowed and reads back as nullopt; the error comes only
            // when the frame is to be serialised.
            EXPECT_EQ(frame.Data(), std::nullopt);
            EXPECT_EQ(CodeOf([&] { frame.GetBytes(); }), FormatException::Length);
        }
        EXPECT_EQ(record.Sum, row.sum);
        // State describes reception only; building a frame to send does not make it Complete.
        EXPECT_EQ(record.State, FormatState::Empty);
    }
}

TEST(CommunicationFormat, DataWritesOnlyLengthAndLeadingBytes) {
    QFMT_PARA_COMM_FORMAT record{};
    CommunicationFormat frame(&record);
    frame.Data(Bytes{1, 2, 3, 4, 5});
    frame.Data(Bytes{9, 9});
    EXPECT_EQ(record.Length, 2);
    EXPECT_EQ(frame.Data(), (Bytes{9, 9}));
    // The two new bytes replaced only positions 0 and 1; 3, 4 and 5 from the first call still lie
    // in the record behind the new length.
    EXPECT_EQ(record.Data[2], 3);
    EXPECT_EQ(record.Data[4], 5);

    // A null sequence is refused and the record is left alone.
    EXPECT_EQ(CodeOf([&] { frame.Data(std::nullopt); }), FormatException::Invalid);
    // A null sequence is an error, while an empty one is accepted; both ways of writing null must
    // give the same code.
    EXPECT_EQ(CodeOf([&] { frame.Data(std::optional<Bytes>{}); }), FormatException::Invalid);
    EXPECT_EQ(record.Length, 2);
    frame.Data(std::optional<Bytes>(Bytes{7}));
    EXPECT_EQ(frame.Data(), (Bytes{7}));

    // A record whose length lies above 8 reads as its 8 bytes and is mended.
    record.Length = 200;
    // The order of these two checks matters: it is the read that cuts the stored length from 200
    // to 8, so this getter writes to the record.
    EXPECT_EQ(frame.Data()->size(), 8u);
    EXPECT_EQ(record.Length, 8);
}

TEST(CommunicationFormat, BorrowedRecordIsResetAndNeverFreed) {
    QFMT_PARA_COMM_FORMAT record{};
    {
        CommunicationFormat owner(&record);
        Feed(owner, {0x02, 0x01, 0x01, 0x05, 0x07});
    }
    // The first object is gone by now, and its destructor has left the borrowed record as it was.
    ASSERT_EQ(record.State, FormatState::Complete);
    CommunicationFormat frame(&record);
    // The second constructor has wiped the finished frame: building an object over a record
    // discards its contents.
    EXPECT_EQ(record.State, FormatState::Empty);
    EXPECT_EQ(record.Index, CommunicationFormat::IndexStart);
    EXPECT_EQ(record.Length, 0);
    EXPECT_EQ(record.ID, 0);
    frame.ID(0x42);
    EXPECT_EQ(record.ID, 0x42);
    // Disposing (twice) leaves the stack record alone, and the object goes on
    // working on it; the sanitizers catch a free.
    frame.Dispose();
    frame.Dispose();
    EXPECT_EQ(record.ID, 0x42);
    EXPECT_EQ(frame.ID(), 0x42);
    Feed(frame, {0x02, 0x03, 0x01, 0x05, 0x09});
    EXPECT_EQ(frame.State(), FormatState::Complete);
    EXPECT_EQ(record.ID, 0x03);
    // The received frame still fills the record, so GetBytes sends the same bytes again without
    // any setter call.
    EXPECT_EQ(frame.GetBytes(), (Bytes{0x02, 0x03, 0x01, 0x05, 0x09}));
    EXPECT_EQ(CodeOf([] { CommunicationFormat(nullptr); }), FormatException::Invalid);
}

// The opposite of the borrowing case: here the object allocated the record itself, so Dispose
// takes it away for good. The second Dispose, and the destructor at the end of the block, must not
// free it again.
TEST(CommunicationFormat, ObjectWhoseOwnRecordWasFreedThrows) {
    {
        auto frame = std::make_unique<CommunicationFormat>();
        frame->Dispose();
        frame->Dispose();
        // Getters, setters, Create, Clear and GetBytes are all covered, because each of them would
        // otherwise touch freed memory.
        const std::function<void()> calls[] = {
            [&] { frame->State(); },
            [&] { frame->Index(); },
            [&] { frame->ID(); },
            [&] { frame->ID(1); },
            [&] { frame->Data(); },
            [&] { frame->Data(Bytes{1}); },
            [&] { frame->Data(std::nullopt); },
            [&] { frame->Create(0x02); },
            [&] { frame->Clear(); },
            [&] { frame->GetBytes(); },
        };
        for (const auto& call : calls) {
            EXPECT_EQ(CodeOf(call), FormatException::Invalid);
        }
    }
}
