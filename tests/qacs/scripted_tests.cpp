// Port table, port names and frame I/O over scripted ports: the failures that
// a real port cannot produce on demand, the order of checks, and what each
// failure leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/scripted_serial.h"
#include "qacs.h"
#include "wire_frames.hpp"

namespace {

namespace scripted = qacs::scripted;
using scripted::Bytes;
using scripted::Op;

using wire::ControlReply;
using wire::Frame;
using wire::Join;

// Runs first in the process: the table as the library is loaded.
TEST(QacsTableBeforeInit, EverySlotCountsTakenUntilInit) {
    // The table before the first QacsInitPort reports each of the 256 slots as taken, while
    // indexes outside 0 to 255 are never open. A QacsInitPort in an earlier test of this process
    // would change that starting state, so this test has to come first.
    for (std::int32_t i = 0; i < 256; ++i) ASSERT_TRUE(QacsIsOpen(i)) << i;
    EXPECT_FALSE(QacsIsOpen(-1));
    EXPECT_FALSE(QacsIsOpen(256));

    // COM1 exists here, so the failure below comes from the table alone: with no free slot
    // QacsOpen gives up before any system open, and still sets the index output from 7 to -1.
    scripted::Reset();
    scripted::AddPort("COM1");
    std::int32_t index = 7;
    EXPECT_EQ(QacsOpen("COM1", 115200, &index), QACS_AllPortUsed);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(scripted::Calls(Op::Open), 0u);

    // Operations on a never-initialised slot reach no device and fail cleanly.
    QACS_PARA_FORMAT record;
    QacsInitFormat(&record);
    // The frame part is marked Complete so that the reset to Empty can be seen, although the slot
    // has no device to read from.
    record.CommFormat.State = QFMT_STATE_COMPLETE;
    EXPECT_EQ(QacsRead(3, &record), QACS_None);
    EXPECT_EQ(record.CommFormat.State, QFMT_STATE_EMPTY);
    EXPECT_EQ(scripted::Calls(Op::Read), 0u);
    std::uint32_t written = 9;
    const std::uint8_t byte = 0x55;
    EXPECT_EQ(QacsWriteBytes(3, 1, &byte, &written), QACS_WriteFault);
    // The close reports a failure because there is no handle, yet it frees the slot: the next line
    // finds slot 3 no longer taken.
    EXPECT_EQ(QacsClose(3), QACS_PortCloseFailed);
    EXPECT_FALSE(QacsIsOpen(3));

    // From here on the table is usable: each slot becomes free, including those that no call above
    // has touched.
    QacsInitPort();
    for (std::int32_t i = 0; i < 256; ++i) ASSERT_FALSE(QacsIsOpen(i)) << i;
}

// Fixture for the scripted port tests: each test starts with a reset script, an initialised table,
// one port named COM1 and an initialised record. After each test the counters of the scripted
// platform must be back at zero, so a test also fails when it leaks a ring buffer, a handle or a
// port list.
class Qacs : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::Reset();
        QacsInitPort();
        scripted::AddPort("COM1");
        QacsInitFormat(&record_);
    }
    // Tests may end with ports still open. The result of QacsClose is ignored here because a test
    // may have left a failure armed; the three counters below decide whether everything was
    // released.
    void TearDown() override {
        for (std::int32_t i = 0; i < 256; ++i) {
            if (QacsIsOpen(i)) QacsClose(i);
        }
        EXPECT_EQ(scripted::LiveAllocations(), 0u);
        EXPECT_EQ(scripted::OpenHandles(), 0u);
        EXPECT_EQ(scripted::OpenLists(), 0u);
    }
    // Opens a port at 115200 and returns its slot. It uses EXPECT, since the ASSERT macros need a
    // function returning void, so after a failed open the caller still gets an index back and has
    // to compare it itself.
    std::int32_t Open(const char* name = "COM1") {
        std::int32_t index = -1;
        EXPECT_EQ(QacsOpen(name, 115200, &index), QACS_None) << name;
        return index;
    }
    // One record serves successive reads of a test. A frame begun in one QacsRead is continued by
    // the next with the same record, so calling QacsInitFormat in between would drop the progress
    // kept there.
    QACS_PARA_FORMAT record_{};
};

// Slots 0 and 2 are open and slot 1 is free when the table is initialised again, so both the
// closing of open slots and the skipping of a free one are covered.
TEST_F(Qacs, InitPortClosesTheOpenPortsOfTheSlotsItResets) {
    scripted::AddPort("COM2");
    scripted::AddPort("COM3");
    ASSERT_EQ(Open("COM1"), 0);
    ASSERT_EQ(Open("COM2"), 1);
    ASSERT_EQ(Open("COM3"), 2);
    ASSERT_EQ(QacsClose(1), QACS_None);
    // Taken after the explicit close of slot 1, so the difference below counts just the closes
    // made by QacsInitPort. A refused close counts as a call too, which makes it 2.
    const std::uint32_t closes = scripted::Calls(Op::Close);
    scripted::Fail(Op::Close);  // a refused close still frees its slot
    QacsInitPort();
    EXPECT_EQ(scripted::Calls(Op::Close), closes + 2);  // the free slot is left alone
    EXPECT_FALSE(QacsIsOpen(0));
    EXPECT_FALSE(QacsIsOpen(2));
    EXPECT_EQ(scripted::OpenHandles(), 0u);
    EXPECT_EQ(scripted::LiveAllocations(), 0u);
    // Neither device is held any more: both open again, from slot 0 on.
    EXPECT_EQ(Open("COM3"), 0);
    EXPECT_EQ(Open("COM1"), 1);
}

// A name is refused up front when it is null, empty, longer than 7 characters, starts with a
// slash, contains a backslash or has ".." as a whole path part. So "COM12345" (8 characters) is
// refused and "COM1234" (7) goes on to the system, as does "a..b", where the dots are only part of
// a name.
TEST_F(Qacs, OpenRefusesBadNamesBeforeTouchingAnything) {
    struct Case {
        const char* name;
        std::int32_t code;
    } cases[] = {
        {nullptr, QACS_SetPortParameter},  {"", QACS_SetPortParameter},       {"COM12345", QACS_SetPortParameter},
        {"/dev/x", QACS_SetPortParameter}, {"..", QACS_SetPortParameter},     {"a/../b", QACS_SetPortParameter},
        {"a\\b", QACS_SetPortParameter},   {"pts/..", QACS_SetPortParameter}, {"COM1234", QACS_PortOpenFailed},
        {"pts/3", QACS_PortOpenFailed},    {"a..b", QACS_PortOpenFailed},
    };
    for (const Case& c : cases) {
        // The two kinds of failure differ in what they leave: a refused name makes no system open
        // and keeps the index at 42, while a port that the system cannot open costs one call and
        // sets the index to -1.
        const std::uint32_t opens = scripted::Calls(Op::Open);
        std::int32_t index = 42;
        EXPECT_EQ(QacsOpen(c.name, 115200, &index), c.code) << (c.name ? c.name : "(null)");
        if (c.code == QACS_SetPortParameter) {
            EXPECT_EQ(index, 42) << c.name;
            EXPECT_EQ(scripted::Calls(Op::Open), opens) << c.name;
        } else {
            EXPECT_EQ(index, -1) << c.name;
            EXPECT_EQ(scripted::Calls(Op::Open), opens + 1) << c.name;
        }
    }
    // Without a place for the index the open is refused even for a port that exists, and slot 0
    // stays free.
    EXPECT_EQ(QacsOpen("COM1", 115200, nullptr), QACS_SetPortParameter);
    EXPECT_FALSE(QacsIsOpen(0));
}

// The settings and time-outs of a scripted port as its driver has them (scripted_serial.h).
void ExpectDriverSettings(const char* name) {
    // Each setting checked here differs from what QacsOpen sets (9600 against 115200, 7 data bits
    // against 8, parity and stop bits 2 against 0), so a port that was not put back shows up. The
    // 0xA5 pattern stands for driver settings that the library has to carry through unchanged.
    const qacs::platform::PortSettings s = scripted::Settings(name);
    EXPECT_EQ(s.BaudRate, 9600u);
    EXPECT_EQ(s.ByteSize, 7);
    EXPECT_EQ(s.Parity, 2);
    EXPECT_EQ(s.StopBits, 2);
    EXPECT_TRUE(s.AbortOnError);
    for (unsigned char b : s.native) ASSERT_EQ(b, 0xA5);
    const qacs::platform::PortTimeouts t = scripted::Timeouts(name);
    EXPECT_EQ(t.ReadIntervalTimeout, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
}

// The open changes only the fields it needs in the settings it got from the driver. Building the
// settings from scratch would lose the native part, which the pattern check below would show.
TEST_F(Qacs, OpenSetsEightNOneAndImmediateReadsKeepingTheRest) {
    const std::int32_t index = Open();
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(QacsIsOpen(0));
    const qacs::platform::PortSettings s = scripted::Settings("COM1");
    EXPECT_EQ(s.BaudRate, 115200u);
    EXPECT_EQ(s.ByteSize, 8);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.StopBits, 0);
    EXPECT_FALSE(s.AbortOnError);
    for (unsigned char b : s.native) ASSERT_EQ(b, 0xA5);  // the driver's other settings
    const qacs::platform::PortTimeouts t = scripted::Timeouts("COM1");
    // An interval of 0xFFFFFFFF with both read totals at 0 is the serial time-out setting that
    // makes a read return at once with whatever has already arrived, even if that is nothing.
    EXPECT_EQ(t.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 0u);
    // An open port owns exactly one allocation, its ring buffer; it is released with the slot.
    EXPECT_EQ(scripted::LiveAllocations(), 1u);
    // Closing puts back what the driver had.
    ASSERT_EQ(QacsClose(index), QACS_None);
    ExpectDriverSettings("COM1");
}

// Fails each step of QacsOpen in turn. Whichever step fails, the caller gets that step's code and
// an index of -1, and the device is closed with its former settings, no allocation left and slot 0
// free.
TEST_F(Qacs, FailedOpenLeavesNoSlotHalfOpen) {
    struct Case {
        Op op;
        std::int32_t code;
    } cases[] = {
        {Op::Open, QACS_PortOpenFailed},       {Op::GetSettings, QACS_SetPortConfig},
        {Op::SetSettings, QACS_SetPortConfig}, {Op::GetTimeouts, QACS_SetPortConfig},
        {Op::SetTimeouts, QACS_SetPortConfig}, {Op::Allocate, QACS_BufferFault},
    };
    for (const Case& c : cases) {
        // The second round also refuses the close during clean-up. The code returned must still be
        // that of the step that failed first, not QACS_PortCloseFailed.
        for (bool closeRefused : {false, true}) {
            scripted::Fail(c.op);
            if (closeRefused) scripted::Fail(Op::Close);  // ignored on this path
            std::int32_t index = 42;
            EXPECT_EQ(QacsOpen("COM1", 115200, &index), c.code) << static_cast<int>(c.op);
            EXPECT_EQ(index, -1);
            EXPECT_FALSE(QacsIsOpen(0));
            EXPECT_FALSE(scripted::IsOpen("COM1"));
            EXPECT_EQ(scripted::LiveAllocations(), 0u);
            // Also after the settings were changed (time-outs, ring buffer).
            ExpectDriverSettings("COM1");
            // Disarms the close failure. When the open itself fails there is no handle to close,
            // so the armed failure could otherwise survive into the next round or the final open.
            scripted::Fail(Op::Close, 0);
        }
    }
    EXPECT_EQ(Open(), 0);
}

// P0 to P255 fill the slots in ascending order. The 257th open is refused because of the table,
// although its port exists and could be opened.
TEST_F(Qacs, AllSlotsTaken) {
    for (int i = 0; i < 256; ++i) {
        const std::string name = std::string("P").append(std::to_string(i));
        scripted::AddPort(name);
        ASSERT_EQ(Open(name.c_str()), i);
    }
    scripted::AddPort("P256");
    std::int32_t index = 42;
    EXPECT_EQ(QacsOpen("P256", 115200, &index), QACS_AllPortUsed);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(scripted::IsOpen("P256"));
}

// The index is checked first, and 256 is the first value past the end. After that a close always
// empties the slot, so the code tells only whether the system agreed; a caller must not retry, as
// the second close of the same slot fails too.
TEST_F(Qacs, CloseFreesTheSlotEvenWhenTheSystemRefuses) {
    EXPECT_EQ(QacsClose(256), QACS_PortIndexInvalid);
    EXPECT_EQ(QacsClose(-1), QACS_PortIndexInvalid);
    ASSERT_EQ(Open(), 0);
    scripted::Fail(Op::Close);
    EXPECT_EQ(QacsClose(0), QACS_PortCloseFailed);
    EXPECT_FALSE(QacsIsOpen(0));
    // The ring buffer is released even though the system refused the close.
    EXPECT_EQ(scripted::LiveAllocations(), 0u);
    // A free slot: the system close is asked with no handle and refuses.
    EXPECT_EQ(QacsClose(0), QACS_PortCloseFailed);
    EXPECT_EQ(Open(), 0);
    EXPECT_EQ(QacsClose(0), QACS_None);
}

// The command decides where the frame comes from. With command 0 the ID, length and data are sent
// as the caller filled them in; otherwise the command and its value are encoded over length and
// data first.
TEST_F(Qacs, WriteSendsTheFrameAsFilledOrEncoded) {
    const std::int32_t index = Open();
    QFMT_PARA_COMM_FORMAT& frame = record_.CommFormat;
    // State and Index get arbitrary values here, to show that writing depends on neither and
    // changes neither.
    frame.State = 77;
    frame.Index = 5;
    frame.ID = 0x01;
    frame.Length = 1;
    frame.Data[0] = 0x05;
    EXPECT_EQ(QacsWrite(index, &record_), QACS_None);
    // The sum is the low byte of ID + length + data, without the leading 0x02: 0x01 + 0x01 + 0x05
    // = 0x07. It is also stored in the record.
    EXPECT_EQ(scripted::TakeWritten("COM1"), (Bytes{0x02, 0x01, 0x01, 0x05, 0x07}));
    EXPECT_EQ(frame.Sum, 0x07);
    EXPECT_EQ(frame.State, 77);  // neither read nor changed
    EXPECT_EQ(frame.Index, 5);

    record_.DataFormat.Command = 0x21;  // MotorControl
    record_.DataFormat.ControlValue = 1000;
    frame.ID = 0x00;
    EXPECT_EQ(QacsWrite(index, &record_), QACS_None);
    // The value 1000 is 0x3E8 and goes out low byte first as E8 03 00 00. The length is 5, one
    // command byte and four value bytes, and the sum 0x00 + 0x05 + 0x21 + 0xE8 + 0x03 = 0x111 is
    // cut to 0x11.
    EXPECT_EQ(scripted::TakeWritten("COM1"), (Bytes{0x02, 0x00, 0x05, 0x21, 0xE8, 0x03, 0x00, 0x00, 0x11}));
    // Encoding replaced the length 1 left over from the first write.
    EXPECT_EQ(frame.Length, 5);
}

// QacsWrite encodes the command, then builds the frame, and only then looks at the index. That is
// why index 300 with length 0 reports QACS_CreateFailed, and index 300 with command 0x02 reports
// QACS_ConvertFailed. Command 0x21 gets as far as the index even with length 0, because encoding
// sets the length to 5.
TEST_F(Qacs, WriteChecksTheRecordBeforeTheIndex) {
    const std::int32_t index = Open();
    struct Case {
        std::int32_t index;
        std::uint8_t command;
        std::uint8_t length;
        std::int32_t code;
    } cases[] = {
        {index, 0x00, 0, QACS_CreateFailed},  {index, 0x00, 9, QACS_CreateFailed},
        {300, 0x00, 0, QACS_CreateFailed},    {300, 0x02, 1, QACS_ConvertFailed},
        {index, 0x02, 1, QACS_ConvertFailed}, {300, 0x21, 0, QACS_PortIndexInvalid},
        {-1, 0x21, 0, QACS_PortIndexInvalid},
    };
    for (const Case& c : cases) {
        // A fresh record for each case, since a write changes length and sum and would otherwise
        // affect the next case.
        QacsInitFormat(&record_);
        record_.DataFormat.Command = c.command;
        record_.DataFormat.ControlValue = 1000;
        record_.CommFormat.Length = c.length;
        EXPECT_EQ(QacsWrite(c.index, &record_), c.code) << c.index << " " << int(c.command);
        if (c.code == QACS_PortIndexInvalid) {
            // Encoding and serialising have already updated the frame part.
            EXPECT_EQ(record_.CommFormat.Length, 5);
            EXPECT_EQ(record_.CommFormat.Sum, 0x11);
        }
    }
    // None of the refused records put a single byte on the line.
    EXPECT_TRUE(scripted::Written("COM1").empty());
    EXPECT_EQ(QacsWrite(index, nullptr), QACS_CreateFailed);
}

TEST_F(Qacs, WriteFaultsAndShortWrites) {
    const std::int32_t index = Open();
    // Two data bytes make a frame of 6 bytes: start, ID, length, two data bytes and the sum. A
    // limit of 3 therefore cuts it in half.
    record_.CommFormat.Length = 2;
    scripted::Fail(Op::Write);
    EXPECT_EQ(QacsWrite(index, &record_), QACS_WriteFault);
    // The limit stays in force until it is lifted, so it also applies to the raw write below. The
    // same short write is an error for QacsWrite, whose frame is useless in part, but a success
    // with a count of 3 for QacsWriteBytes.
    scripted::WriteLimit(3);
    EXPECT_EQ(QacsWrite(index, &record_), QACS_WriteLength);
    EXPECT_EQ(scripted::TakeWritten("COM1").size(), 3u);  // part of the frame went out
    // Raw bytes: a short write is the caller's to see, not an error.
    const std::uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    std::uint32_t written = 0;
    EXPECT_EQ(QacsWriteBytes(index, 6, bytes, &written), QACS_None);
    EXPECT_EQ(written, 3u);
    scripted::WriteLimit(scripted::kNoLimit);
    EXPECT_EQ(QacsWriteBytes(index, 6, bytes, &written), QACS_None);
    EXPECT_EQ(written, 6u);
    scripted::Fail(Op::Write);
    EXPECT_EQ(QacsWriteBytes(index, 6, bytes, &written), QACS_WriteFault);
    EXPECT_EQ(QacsWriteBytes(256, 6, bytes, &written), QACS_PortIndexInvalid);
    // A free slot: the system write is asked with no handle and fails.
    EXPECT_EQ(QacsWrite(5, &record_), QACS_WriteFault);
    EXPECT_EQ(QacsWriteBytes(5, 6, bytes, &written), QACS_WriteFault);
}

// Mirrors the 256-byte ring buffer in two counters. The first call takes 256 of the 540 bytes and
// hands over a 9-byte frame, leaving 247 buffered and 284 pending. Each later call asks for the 9
// bytes of room until the last 5 have been taken. A call reads the port even when a whole frame is
// already buffered.
TEST_F(Qacs, ReadMakesOneSystemReadAndAsksOnlyForTheRoomLeft) {
    const std::int32_t index = Open();
    Bytes burst;
    for (int i = 0; i < 60; ++i) {
        const Bytes f = ControlReply(i);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    ASSERT_EQ(burst.size(), 540u);
    scripted::Arrive("COM1", burst);
    std::uint32_t pending = 540;
    std::uint32_t buffered = 0;
    for (int i = 0; i < 60; ++i) {
        const std::uint32_t reads = scripted::Calls(Op::Read);
        ASSERT_EQ(QacsRead(index, &record_), QACS_None) << i;
        // A full ring buffer would leave no room to ask for, hence the zero. In this run at most
        // 247 bytes are buffered when a call starts, so each call makes one read.
        ASSERT_EQ(scripted::Calls(Op::Read), reads + (buffered < 256 ? 1u : 0u)) << i;
        ASSERT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE) << i;
        ASSERT_EQ(record_.DataFormat.ControlValue, i);
        // What a call may take is the smaller of the bytes waiting and the room left; a read
        // asking for more would make the pending count differ from this model.
        const std::uint32_t took = std::min(pending, 256 - buffered);
        pending -= took;
        buffered += took - 9;
        ASSERT_EQ(scripted::Pending("COM1"), pending) << i;
    }
    EXPECT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
}

// A failed read must not disturb a frame that has begun. Four bytes are taken in first, then two
// kinds of faulty read follow while the other five bytes wait in the driver.
TEST_F(Qacs, ReadFaultsLeaveTheRingBufferAsItWas) {
    const std::int32_t index = Open();
    const Bytes frame = ControlReply(-5);
    scripted::Arrive("COM1", Bytes(frame.begin(), frame.begin() + 4));
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    ASSERT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    scripted::Arrive("COM1", Bytes(frame.begin() + 4, frame.end()));

    scripted::Fail(Op::Read);
    EXPECT_EQ(QacsRead(index, &record_), QACS_ReadFault);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    // The second kind of fault is a read that reports an impossible number of bytes. It gets its
    // own code, and nothing of it is taken into the ring buffer.
    scripted::ReadOverReport(1);
    EXPECT_EQ(QacsRead(index, &record_), QACS_ReadLength);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);

    // Neither fault cost a byte: the five waiting bytes complete the frame begun before them.
    EXPECT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, -5);

    // A Complete frame part is reset before the read fails.
    scripted::Fail(Op::Read);
    EXPECT_EQ(QacsRead(index, &record_), QACS_ReadFault);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
    EXPECT_EQ(QacsRead(index, nullptr), QACS_CreateFailed);
}

// Three frames arrive together, and each call reports the outcome of one. A bad frame is consumed
// when it is reported, so it cannot block those behind it.
TEST_F(Qacs, RefusedAndUndecodableFramesAreNotSticky) {
    const std::int32_t index = Open();
    Bytes burst = {0x02, 0x01, 0x00};               // bad length byte
    const Bytes undecodable = Frame(0x03, {0x08});  // no such command
    const Bytes good = ControlReply(77);
    burst.insert(burst.end(), undecodable.begin(), undecodable.end());
    burst.insert(burst.end(), good.begin(), good.end());
    scripted::Arrive("COM1", burst);

    EXPECT_EQ(QacsRead(index, &record_), QACS_CreateFailed);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_ERROR);
    // This frame arrived whole and with a correct sum, so its state is Complete and its ID can be
    // examined; just the decoding of its command failed. Callers have to look at the return code
    // as well as the state.
    EXPECT_EQ(QacsRead(index, &record_), QACS_ConvertFailed);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.CommFormat.ID, 0x03);
    EXPECT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 77);
}

// A free slot reads as a port on which nothing arrived, while an index out of range is an error.
// The record is treated alike in both cases: a Complete frame is reset, an Incomplete one is kept
// so that it can go on.
TEST_F(Qacs, ReadOnAFreeOrInvalidSlot) {
    scripted::Arrive("COM1", ControlReply(1));
    for (std::int32_t index : {5, 256, -1}) {
        const std::int32_t code = index == 5 ? QACS_None : QACS_PortIndexInvalid;
        record_.CommFormat.State = QFMT_STATE_COMPLETE;
        EXPECT_EQ(QacsRead(index, &record_), code);
        EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
        record_.CommFormat.State = QFMT_STATE_INCOMPLETE;
        EXPECT_EQ(QacsRead(index, &record_), code);
        EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    }
    EXPECT_EQ(scripted::Calls(Op::Read), 0u);
}

// QacsReadBytes takes bytes straight from the driver, past the ring buffer and the record. Bytes
// of a frame that it takes are lost to QacsRead, so the raw bytes here are ones that do not belong
// to the frame.
TEST_F(Qacs, ReadBytesBypassesTheRingBuffer) {
    const std::int32_t index = Open();
    const Bytes frame = ControlReply(9);
    scripted::Arrive("COM1", Bytes(frame.begin(), frame.begin() + 3));
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    scripted::Arrive("COM1", {0xAA, 0xBB});
    std::uint8_t buffer[4] = {};
    std::uint32_t got = 99;
    // Four bytes are asked for and two are there: the read returns at once with those two and
    // reports success.
    EXPECT_EQ(QacsReadBytes(index, 4, buffer, &got), QACS_None);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[1], 0xBB);
    scripted::Fail(Op::Read);
    EXPECT_EQ(QacsReadBytes(index, 4, buffer, &got), QACS_ReadFault);
    EXPECT_EQ(QacsReadBytes(-1, 4, buffer, &got), QACS_PortIndexInvalid);
    EXPECT_EQ(QacsReadBytes(5, 4, buffer, &got), QACS_ReadFault);  // free slot
    // The frame begun through the ring buffer goes on.
    scripted::Arrive("COM1", Bytes(frame.begin() + 3, frame.end()));
    EXPECT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.DataFormat.ControlValue, 9);
}

// The first QacsRead moves all 18 bytes into the ring buffer and hands over 9. The second frame is
// then out of the driver's reach and survives both purges.
TEST_F(Qacs, PurgeAsksTheDriverAndKeepsTheRingBuffer) {
    const std::int32_t index = Open();
    Bytes burst = ControlReply(1);
    const Bytes second = ControlReply(2);
    burst.insert(burst.end(), second.begin(), second.end());
    scripted::Arrive("COM1", burst);
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(QacsPurgeTx(index), QACS_None);
    EXPECT_EQ(QacsPurgeRx(index), QACS_None);
    // The masks are recorded in call order, 0x0005 from QacsPurgeTx and 0x000A from QacsPurgeRx.
    // They share no bit, so neither call purges the other direction.
    EXPECT_EQ(scripted::Purges("COM1"), (std::vector<std::uint32_t>{0x0005, 0x000A}));
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.DataFormat.ControlValue, 2);

    // Two failures are armed, one for each direction.
    scripted::Fail(Op::Purge, 2);
    EXPECT_EQ(QacsPurgeTx(index), QACS_PurgeFailed);
    EXPECT_EQ(QacsPurgeRx(index), QACS_PurgeFailed);
    EXPECT_EQ(QacsPurgeTx(256), QACS_PortIndexInvalid);
    EXPECT_EQ(QacsPurgeRx(-1), QACS_PortIndexInvalid);
    EXPECT_EQ(QacsPurgeRx(5), QACS_PurgeFailed);  // free slot
}

TEST_F(Qacs, StatusMapsEachFlagOnceAndTheQueues) {
    const std::int32_t index = Open();
    struct Case {
        std::uint32_t flag;
        std::uint8_t QACS_PARA_STATUS::*field;
    } cases[] = {
        {qacs::platform::kErrBreak, &QACS_PARA_STATUS::Break},
        {qacs::platform::kErrFrame, &QACS_PARA_STATUS::Frame},
        {qacs::platform::kErrRxOver, &QACS_PARA_STATUS::RxOver},
        {qacs::platform::kErrTxFull, &QACS_PARA_STATUS::TxFull},
        {qacs::platform::kErrOverrun, &QACS_PARA_STATUS::Overrun},
        {qacs::platform::kErrRxParity, &QACS_PARA_STATUS::RxParity},
    };
    // Each flag is checked against all six fields, so one that lands in the wrong field, or in
    // two, is caught.
    std::uint8_t QACS_PARA_STATUS::*fields[] = {&QACS_PARA_STATUS::Break,   &QACS_PARA_STATUS::Frame,
                                                &QACS_PARA_STATUS::RxOver,  &QACS_PARA_STATUS::TxFull,
                                                &QACS_PARA_STATUS::Overrun, &QACS_PARA_STATUS::RxParity};
    for (const Case& c : cases) {
        scripted::RaiseErrors("COM1", c.flag | 0x0400);  // other system flags are not passed on
        // Left without a value on purpose: the call has to set all six flag fields, including
        // those that are 0.
        QACS_PARA_STATUS status;
        ASSERT_EQ(QacsGetStatus(index, &status), QACS_None);
        for (auto field : fields) EXPECT_EQ(status.*field, field == c.field ? 1 : 0);
        // Asking for the status consumes the error flags. The same error is not reported twice, so
        // a caller who ignores a status loses what it said.
        ASSERT_EQ(QacsGetStatus(index, &status), QACS_None);
        for (auto field : fields) EXPECT_EQ(status.*field, 0);
    }
    scripted::Arrive("COM1", {1, 2, 3});
    scripted::SetOutQueue("COM1", 4);
    QACS_PARA_STATUS status;
    ASSERT_EQ(QacsGetStatus(index, &status), QACS_None);
    EXPECT_EQ(status.RxBytes, 3u);
    EXPECT_EQ(status.TxBytes, 4u);

    // A byte pattern shows whether a failed call writes anything. The structure must stay as it
    // was after a driver fault, a bad index and a free slot.
    QACS_PARA_STATUS untouched;
    std::memset(&untouched, 0xEE, sizeof untouched);
    QACS_PARA_STATUS probe = untouched;
    scripted::Fail(Op::Status);
    EXPECT_EQ(QacsGetStatus(index, &probe), QACS_GetPortStatus);
    EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
    EXPECT_EQ(QacsGetStatus(256, &probe), QACS_PortIndexInvalid);
    EXPECT_EQ(QacsGetStatus(5, &probe), QACS_GetPortStatus);  // free slot
    EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
    EXPECT_EQ(QacsGetStatus(index, nullptr), QACS_GetPortStatus);
}

// Two ports are opened and closed 500 times, and the slots must be 0 and 1 on each round. Far more
// opens than the 256 slots happen here, so a slot that was not given back could not go unnoticed.
TEST_F(Qacs, OpenCloseCyclesLeakNothing) {
    scripted::AddPort("COM2");
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(Open("COM1"), 0);
        ASSERT_EQ(Open("COM2"), 1);
        ASSERT_EQ(QacsClose(0), QACS_None);
        ASSERT_EQ(QacsClose(1), QACS_None);
    }
    EXPECT_EQ(scripted::LiveAllocations(), 0u);
}

// ---------------------------------------------------------------- waiting for a frame
// On the virtual clock: every time below is exact.

TEST_F(Qacs, WaitEndsWithTheFirstCompleteFrameAndKeepsTheRestBuffered) {
    // The first 4 bytes arrive at 20 ms, the other 5 at 35 ms together with a whole second frame.
    // The wait has to outlast the incomplete frame and end at 35, not at the time-out of 1000.
    const std::int32_t index = Open();
    const Bytes frame = ControlReply(11);
    scripted::ArriveAfter("COM1", 20, Bytes(frame.begin(), frame.begin() + 4));
    scripted::ArriveAfter("COM1", 35, Join({Bytes(frame.begin() + 4, frame.end()), ControlReply(12)}));
    ASSERT_EQ(QacsWaitRead(index, &record_, 1000), QACS_None);
    EXPECT_EQ(scripted::NowMs(), 35u);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 11);
    EXPECT_EQ(scripted::Calls(Op::Wait), 2u);  // one wait per arrival, no polling
    // The frame behind it is handed over without waiting.
    ASSERT_EQ(QacsWaitRead(index, &record_, 1000), QACS_None);
    // The second frame was already in the ring buffer, so neither the clock nor the number of
    // waits moves.
    EXPECT_EQ(record_.DataFormat.ControlValue, 12);
    EXPECT_EQ(scripted::NowMs(), 35u);
    EXPECT_EQ(scripted::Calls(Op::Wait), 2u);
}

TEST_F(Qacs, WaitDeadlineHoldsWhileBytesKeepArriving) {
    const std::int32_t index = Open();
    // A byte outside any frame every 7 ms, then a frame a byte every 20 ms.
    for (std::uint64_t t = 7; t < 300; t += 7) scripted::ArriveAfter("COM1", t, {0x00});
    // The nine bytes of this frame arrive at 301, 321, 341 and so on up to 301 + 20 * 8 = 461 ms.
    const Bytes slow = ControlReply(51);
    for (std::size_t i = 0; i < slow.size(); ++i) scripted::ArriveAfter("COM1", 301 + 20 * i, {slow[i]});
    // The time-out counts from the start of the call and is not restarted by arriving bytes;
    // otherwise a byte every 7 ms would keep this wait going beyond 250. Bytes outside a frame are
    // dropped, so the state is still Empty.
    EXPECT_EQ(QacsWaitRead(index, &record_, 250), QACS_None);
    EXPECT_EQ(scripted::NowMs(), 250u);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
    // This wait runs from 250 to 350 ms and sees the bytes of 301, 321 and 341. Running out of
    // time is no error: the begun frame stays in the record, and the next call finishes it at 461.
    EXPECT_EQ(QacsWaitRead(index, &record_, 100), QACS_None);
    EXPECT_EQ(scripted::NowMs(), 350u);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);  // three bytes of it
    EXPECT_EQ(QacsWaitRead(index, &record_, 1000), QACS_None);
    EXPECT_EQ(scripted::NowMs(), 461u);
    EXPECT_EQ(record_.DataFormat.ControlValue, 51);
}

TEST_F(Qacs, WaitEndsAtOnceOnHangUpCancelAndFaults) {
    // Three ports are used one after another on the same clock, so the expected times add up: the
    // hang-up of COM1 at 40, that of COM2 at 60 and the cancel on COM3 at 90 ms.
    const std::int32_t index = Open();
    const Bytes frame = ControlReply(21);
    const Bytes piece(frame.begin(), frame.begin() + 5);

    // A hang-up ends the wait when it happens, the begun frame kept.
    scripted::Arrive("COM1", piece);
    scripted::RemoveAfter("COM1", 40);
    scripted::FailureError(5);
    EXPECT_EQ(QacsWaitRead(index, &record_, 1000), QACS_ReadFault);
    EXPECT_EQ(scripted::NowMs(), 40u);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    EXPECT_EQ(QacsLastSystemError(), 5);
    // A port that has gone fails again at once; the clock stays at 40 and does not run through
    // another 1000 ms.
    EXPECT_EQ(QacsWaitRead(index, &record_, 1000), QACS_ReadFault);
    EXPECT_EQ(scripted::NowMs(), 40u);
    QacsClose(index);

    // Frames received before a hang-up are handed over first.
    scripted::AddPort("COM2");
    const std::int32_t second = Open("COM2");
    QacsInitFormat(&record_);
    // Two whole frames and a piece of a third arrive at 50 ms, and the port goes away at 60.
    scripted::ArriveAfter("COM2", 10, Join({ControlReply(22), ControlReply(23), piece}));
    scripted::RemoveAfter("COM2", 20);
    EXPECT_EQ(QacsWaitRead(second, &record_, 1000), QACS_None);
    EXPECT_EQ(record_.DataFormat.ControlValue, 22);
    // Moves the clock to the hang-up, so that frame 23 can come from the ring buffer only. The
    // call after it finds no whole frame left and reports the fault, keeping the piece.
    scripted::Advance(10);
    EXPECT_EQ(QacsWaitRead(second, &record_, 1000), QACS_None);
    EXPECT_EQ(record_.DataFormat.ControlValue, 23);
    EXPECT_EQ(QacsWaitRead(second, &record_, 1000), QACS_ReadFault);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    EXPECT_EQ(scripted::NowMs(), 60u);
    QacsClose(second);

    // A cancel during the wait: 0 with the frame so far, consumed.
    scripted::AddPort("COM3");
    const std::int32_t third = Open("COM3");
    QacsInitFormat(&record_);
    scripted::Arrive("COM3", piece);
    scripted::CancelAfter("COM3", 30);
    // A cancelled wait returns the same code as one that ran out of time, so the code alone does
    // not tell the two apart. The cancel is used up by this call and will not end the next wait.
    EXPECT_EQ(QacsWaitRead(third, &record_, 1000), QACS_None);
    EXPECT_EQ(scripted::NowMs(), 90u);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    EXPECT_FALSE(scripted::CancelLatched("COM3"));

    // Faults of the wait itself and of the read of a wait without time: -11
    // with the reason.
    scripted::FailureError(13);
    scripted::Fail(Op::Wait);
    EXPECT_EQ(QacsWaitRead(third, &record_, 1000), QACS_ReadFault);
    EXPECT_EQ(QacsLastSystemError(), 13);
    // With a time-out of 0 the call reads the port without waiting, so it is a read failure that
    // reaches it here.
    scripted::Fail(Op::Read);
    EXPECT_EQ(QacsWaitRead(third, &record_, 0), QACS_ReadFault);
    EXPECT_EQ(scripted::NowMs(), 90u);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    // Nothing arrives in these 10 ms, and that counts as success: the earlier reason 13 is cleared
    // to 0.
    ASSERT_EQ(QacsWaitRead(third, &record_, 10), QACS_None);  // the next call starts afresh
    EXPECT_EQ(QacsLastSystemError(), 0);
}

TEST_F(Qacs, WaitReportsBadFramesAndOverReportsWhenTheyArrive) {
    const std::int32_t index = Open();
    Bytes bad = ControlReply(31);
    // Flipping one bit of the last byte, the sum, makes the frame arrive whole but with a wrong
    // checksum.
    bad.back() ^= 0x01;
    scripted::ArriveAfter("COM1", 15, Join({bad, ControlReply(32)}));
    // A bad frame ends the wait on arrival at 15 ms instead of being skipped in silence. The good
    // frame that came with it is left for the next call.
    EXPECT_EQ(QacsWaitRead(index, &record_, 1000), QACS_CreateFailed);
    EXPECT_EQ(scripted::NowMs(), 15u);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_ERROR);
    EXPECT_EQ(QacsWaitRead(index, &record_, 1000), QACS_None);
    EXPECT_EQ(record_.DataFormat.ControlValue, 32);

    scripted::ArriveAfter("COM1", 10, Frame(0x03, {0x08}));  // no such command
    EXPECT_EQ(QacsWaitRead(index, &record_, 1000), QACS_ConvertFailed);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);

    // The stray byte must already be waiting when the call starts, hence the clock is moved on by
    // the same 10 ms. The record is initialised again to drop the undecodable frame it still
    // holds.
    scripted::ArriveAfter("COM1", 10, {0x00});
    scripted::Advance(10);
    scripted::ReadOverReport(1);
    QacsInitFormat(&record_);
    EXPECT_EQ(QacsWaitRead(index, &record_, 1000), QACS_ReadLength);
}

TEST_F(Qacs, WaitWithTimeOutZeroIsRead) {
    // The same arrivals read by QacsRead on COM1 and by QacsWaitRead(0) on COM2.
    scripted::AddPort("COM2");
    const std::int32_t a = Open("COM1");
    const std::int32_t b = Open("COM2");
    QACS_PARA_FORMAT other{};  // padding as in record_, for the byte comparison
    QacsInitFormat(&other);
    Bytes bad = ControlReply(2);
    bad.back() ^= 0x01;
    // The second and third steps make 8 bytes of a 9-byte frame. The first byte of the fourth step
    // then lands where the sum belongs: 0x02 instead of 0x00 + 0x05 + 0xA1 + 0x01 = 0xA7. Broken
    // frames, empty steps and good frames are thus all compared.
    const Bytes steps[] = {
        {}, Bytes{0x02, 0x00}, Bytes{0x05, 0xA1, 1, 0, 0, 0}, Join({ControlReply(1), bad}), {}, ControlReply(3), {}};
    scripted::CancelAfter("COM2", 0);  // a cancel stays latched: no call waits
    for (const Bytes& step : steps) {
        scripted::Arrive("COM1", step);
        scripted::Arrive("COM2", step);
        // Both calls get the same bytes and must return the same code and leave identical records,
        // byte for byte.
        const std::int32_t read = QacsRead(a, &record_);
        ASSERT_EQ(QacsWaitRead(b, &other, 0), read);
        ASSERT_EQ(std::memcmp(&other, &record_, sizeof other), 0);
    }
    // A time-out of 0 never enters a wait, which is also why the cancel latched on COM2 neither
    // ends a call nor gets used up.
    EXPECT_EQ(scripted::Calls(Op::Wait), 0u);
    EXPECT_EQ(scripted::NowMs(), 0u);
    EXPECT_TRUE(scripted::CancelLatched("COM2"));

    // Two frames that came together: the one the ring buffer holds after the
    // first is handed over without another read of the port.
    scripted::Arrive("COM2", Join({ControlReply(4), ControlReply(5)}));
    // Here the two functions differ: QacsRead reads the port on each call while its ring buffer
    // has room, whereas this one looks for a buffered frame first. Two frames therefore cost a
    // single read.
    const auto reads = scripted::Calls(Op::Read);
    for (const std::int32_t value : {4, 5}) {
        ASSERT_EQ(QacsWaitRead(b, &other, 0), QACS_None);
        EXPECT_EQ(other.DataFormat.ControlValue, value);
    }
    EXPECT_EQ(scripted::Calls(Op::Read), reads + 1);

    // Checks in the same order: the record, a Complete frame reset, the index.
    EXPECT_EQ(QacsWaitRead(b, nullptr, 100), QACS_CreateFailed);
    // The index is invalid, but the Complete frame is reset before that is noticed, so the record
    // ends up Empty.
    other.CommFormat.State = QFMT_STATE_COMPLETE;
    EXPECT_EQ(QacsWaitRead(-1, &other, 100), QACS_PortIndexInvalid);
    EXPECT_EQ(other.CommFormat.State, QFMT_STATE_EMPTY);
    // A free slot: nothing to read, and nothing to wait on.
    EXPECT_EQ(QacsWaitRead(9, &other, 0), QACS_None);
    // With a time-out above 0 a free slot is a fault reported at once, and the clock does not
    // move.
    EXPECT_EQ(QacsWaitRead(9, &other, 100), QACS_ReadFault);
    EXPECT_EQ(scripted::NowMs(), 0u);
}

// The arrival at 3,000,000,000 ms lies above 2,147,483,647, the largest signed 32-bit number, so a
// time-out kept in such a type would go wrong here.
TEST_F(Qacs, WaitTakesTheLongestTimeOut) {
    const std::int32_t index = Open();
    scripted::ArriveAfter("COM1", 3'000'000'000ull, ControlReply(41));
    ASSERT_EQ(QacsWaitRead(index, &record_, 0xFFFFFFFFu), QACS_None);
    EXPECT_EQ(record_.DataFormat.ControlValue, 41);
    EXPECT_EQ(scripted::NowMs(), 3'000'000'000ull);
    // The largest value is an ordinary time-out of 4,294,967,295 ms, not a wait without end. The
    // clock ends at 7,294,967,295, which needs more than 32 bits, so deadlines have to be computed
    // in 64.
    EXPECT_EQ(QacsWaitRead(index, &record_, 0xFFFFFFFFu), QACS_None);
    EXPECT_EQ(scripted::NowMs(), 3'000'000'000ull + 0xFFFFFFFFull);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
}

TEST_F(Qacs, SystemErrorIsTheReasonOfTheLastFailedCall) {
    const std::int32_t index = Open();
    scripted::FailureError(42);
    std::uint8_t byte = 0x55;
    std::uint32_t n = 0;
    std::int32_t slot = -1;
    QACS_PARA_STATUS status{};
    char names[8];
    // The close comes last because it frees the slot that the write, read, purge and status cases
    // need.
    const struct {
        Op op;
        std::int32_t code;
        std::function<std::int32_t()> call;
    } cases[] = {
        {Op::Open, QACS_PortOpenFailed, [&] { return QacsOpen("COM1", 115200, &slot); }},
        {Op::Write, QACS_WriteFault, [&] { return QacsWriteBytes(index, 1, &byte, &n); }},
        {Op::Read, QACS_ReadFault, [&] { return QacsReadBytes(index, 1, &byte, &n); }},
        {Op::Purge, QACS_PurgeFailed, [&] { return QacsPurgeRx(index); }},
        {Op::Status, QACS_GetPortStatus, [&] { return QacsGetStatus(index, &status); }},
        {Op::ListOpen, QACS_RegOpenFailed, [&] { return QacsGetPortNames(&n, names); }},
        {Op::Close, QACS_PortCloseFailed, [&] { return QacsClose(index); }},
    };
    // Each case goes through the same cycle: a call fails and leaves reason 42, calls that do not
    // touch the reason follow, and one that succeeds sets it back to 0 for the next case.
    for (const auto& c : cases) {
        scripted::Fail(c.op);
        EXPECT_EQ(c.call(), c.code) << static_cast<int>(c.op);
        EXPECT_EQ(QacsLastSystemError(), 42) << static_cast<int>(c.op);
        // Calls that cannot fail, and the cancel calls (safe in signal
        // handlers), leave it; the next call that succeeds clears it.
        QacsIsOpen(index);
        QacsInitFormat(&record_);
        QacsCancelWait(index);
        QacsClearCancel(index);
        EXPECT_EQ(QacsLastSystemError(), 42);
        EXPECT_EQ(QacsGetPortNames(&n, names), QACS_None);
        EXPECT_EQ(QacsLastSystemError(), 0);
    }
}

// ---------------------------------------------------------------- port names

class QacsNames : public Qacs {
protected:
    // More entries than the 256 that may be filled, so that writing past the limit shows up in the
    // test's own array.
    static constexpr std::uint32_t kEntries = 300;
    // The base set-up has to run first, as it resets the script and the table. The names are then
    // filled with a mark that occurs in none of the names used here.
    void SetUp() override {
        Qacs::SetUp();
        std::memset(names_, 0x7E, sizeof names_);
    }
    // Stops after 8 characters, so an entry without a terminator does not run on into the next
    // one.
    std::string Entry(std::uint32_t i) const { return std::string(names_[i], strnlen(names_[i], 8)); }
    // True only if all 8 bytes still hold the mark; even a lone terminator counts as a write.
    bool Untouched(std::uint32_t i) const {
        for (char c : names_[i]) {
            if (c != 0x7E) return false;
        }
        return true;
    }
    char names_[kEntries][8];
};

TEST_F(QacsNames, ListsValuesInOrderWithTerminators) {
    scripted::SetPortList({"COM1", "COM10", "ttyUSB0"});
    std::uint32_t count = 0;
    ASSERT_EQ(QacsGetPortNames(&count, names_[0]), QACS_None);
    ASSERT_EQ(count, 3u);
    // The lengths compared include the terminator. "ttyUSB0" has 7 characters and fills its 8-byte
    // entry completely.
    EXPECT_EQ(std::memcmp(names_[0], "COM1\0", 5), 0);
    EXPECT_EQ(std::memcmp(names_[1], "COM10\0", 6), 0);
    EXPECT_EQ(std::memcmp(names_[2], "ttyUSB0\0", 8), 0);
    EXPECT_TRUE(Untouched(3));

    // A value stored without its terminator gets one behind its data.
    scripted::SetPortListValues({{'C', 'O', 'M', '3'}});
    ASSERT_EQ(QacsGetPortNames(&count, names_[0]), QACS_None);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::memcmp(names_[0], "COM3\0", 5), 0);

    scripted::SetPortList({});
    // Marks the entries again, since the lists before this one wrote into them. An empty list is a
    // success with count 0 and no entry touched.
    std::memset(names_, 0x7E, sizeof names_);
    ASSERT_EQ(QacsGetPortNames(&count, names_[0]), QACS_None);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(Untouched(0));
}

TEST_F(QacsNames, StopsAtTheFirstValueThatIsNoName) {
    struct Case {
        std::vector<char> bad;
    } cases[] = {
        {{'C', 'O', 'M', '1', '2', '3', '4', '5', '\0'}},  // 9 bytes: does not fit
        {{'C', 'O', 'M', '1', '2', '3', '4', '5'}},        // 8 bytes, no terminator
    };
    for (const Case& c : cases) {
        // The bad value stands between two good ones, to show that the listing ends there and does
        // not skip it.
        scripted::SetPortListValues({{'C', 'O', 'M', '1', '\0'}, c.bad, {'C', 'O', 'M', '2', '\0'}});
        std::memset(names_, 0x7E, sizeof names_);
        std::uint32_t count = 0;
        EXPECT_EQ(QacsGetPortNames(&count, names_[0]), QACS_GetPortName);
        // The count is the number of values in the list, not of names delivered: only the first
        // entry is valid here. After a failure a caller must not walk the entries by the count.
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(Entry(0), "COM1");
        EXPECT_TRUE(Untouched(2));
        EXPECT_EQ(scripted::OpenLists(), 0u);
    }
    // Seven characters and a terminator are exactly 8 bytes, the longest name that fits.
    scripted::SetPortListValues({{'C', 'O', 'M', '1', '2', '3', '4', '\0'}});
    std::uint32_t count = 0;
    EXPECT_EQ(QacsGetPortNames(&count, names_[0]), QACS_None);
    EXPECT_EQ(Entry(0), "COM1234");
}

TEST_F(QacsNames, ListingFaults) {
    scripted::SetPortList({"COM1", "COM2"});
    struct Case {
        Op op;
        std::int32_t code;
    } cases[] = {
        {Op::ListOpen, QACS_RegOpenFailed},
        {Op::ListCount, QACS_GetPortCount},
        {Op::ListValue, QACS_GetPortName},
        {Op::ListClose, QACS_RegCloseFailed},
    };
    for (const Case& c : cases) {
        std::memset(names_, 0x7E, sizeof names_);
        // The 55 shows how far the call got. It survives when the list cannot be opened, but has
        // become 2 by the time reading a value fails.
        std::uint32_t count = 55;
        scripted::Fail(c.op);
        EXPECT_EQ(QacsGetPortNames(&count, names_[0]), c.code);
        // The list is given back whichever step failed, even if closing it was the step that
        // reported the failure.
        EXPECT_EQ(scripted::OpenLists(), 0u);
        if (c.op == Op::ListOpen) {
            EXPECT_EQ(count, 55u);
        }
        if (c.op == Op::ListValue) {
            EXPECT_EQ(count, 2u);
        }
        // The names had been written before the close failed, so they are complete in spite of the
        // error code.
        if (c.op == Op::ListClose) {
            EXPECT_EQ(Entry(0), "COM1");
            EXPECT_EQ(Entry(1), "COM2");
        }
    }
    EXPECT_EQ(QacsGetPortNames(nullptr, names_[0]), QACS_GetPortCount);
    std::uint32_t count = 0;
    EXPECT_EQ(QacsGetPortNames(&count, nullptr), QACS_GetPortName);
}

// With 280 names in the list the call succeeds and reports 256, the number it wrote, rather than
// 280. The array passed in must have room for 256 entries of 8 bytes; entry 255 is the last one
// filled and entry 256 keeps its mark.
TEST_F(QacsNames, NeverWritesMoreThan256Entries) {
    std::vector<std::string> many;
    for (int i = 0; i < 280; ++i) many.push_back(std::string("P").append(std::to_string(i)));
    scripted::SetPortList(many);
    std::uint32_t count = 0;
    ASSERT_EQ(QacsGetPortNames(&count, names_[0]), QACS_None);
    EXPECT_EQ(count, 256u);
    EXPECT_EQ(Entry(255), "P255");
    EXPECT_TRUE(Untouched(256));
}

}  // namespace
