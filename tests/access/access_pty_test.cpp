// AccessControl end to end: the application side uses only the object API and
// talks to a responder that plays the board on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <Orvane/Kinetrix/ModelQ.hpp>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "responder.h"

namespace mq = Orvane::Kinetrix::ModelQ;
using access_test::Bytes;
using access_test::Piece;
using access_test::Request;
using access_test::Responder;
using mq::AccessControl;
using mq::AccessException;
using mq::CommandCodeList;

namespace {

// Runs `action` and returns the AccessException it throws (fails the test when none).
AccessException Thrown(const std::function<void()>& action) {
    // Hands back a copy, so a test can look at code and text after the handler has ended. Other
    // exception types pass through.
    try {
        action();
    } catch (const AccessException& e) {
        return e;
    }
    // Records the failure and goes on, since a function that returns a value cannot use FAIL().
    // The exception returned afterwards is a filler.
    ADD_FAILURE() << "no AccessException";
    return AccessException(std::string("none thrown"));
}

// Polls Read() until a frame is complete or `state` is reached.
bool ReadUntil(AccessControl& ctl, std::int32_t state = mq::FormatState::Complete) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        ctl.Read();
        // The state is checked after every single Read(), because one more Read() would reset a
        // completed frame before the test could look at it.
        if (ctl.ReadFormat().State() == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Waits until the driver holds at least n unread bytes.
bool WaitArrived(AccessControl& ctl, std::uint32_t n) {
    // Asking for the status takes no bytes off the line, so what is counted here is still there
    // for the read under test. The deadline turns a silent board into a failed test instead of a
    // hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        ctl.GetStatus();
        if (ctl.Status().RxBytes() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class AccessPty : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so ctl lets go of the port while the board's
    // terminal still exists.
    Responder board;
    AccessControl ctl;

    void OpenPort() {
        ctl.Open(board.PortName(), 115200);
        ASSERT_TRUE(ctl.IsOpen());
    }
    void TearDown() override {
        // Closing a port that is no longer open throws, and some tests end with it closed,
        // disposed or reset.
        if (ctl.IsOpen()) ctl.Close();
    }
};

TEST(AccessControlNew, StartsClosedWithDefaults) {
    AccessControl ctl;
    EXPECT_EQ(ctl.PortName(), "");
    EXPECT_EQ(ctl.Baudrate(), 115200);
    EXPECT_FALSE(ctl.IsOpen());
    EXPECT_EQ(ctl.ReadFormat().State(), mq::FormatState::Empty);
    EXPECT_EQ(ctl.WriteFormat().Data().Command(), 0);
    EXPECT_FALSE(ctl.IsReply());  // the reply code of 0 is 0x80
    EXPECT_FALSE(ctl.IsError());
    EXPECT_EQ(AccessControl::MaximumPorts, 256);
    // Accepted texts are one character shorter than these sizes: 7 for a port name and 15 for a
    // serial number.
    EXPECT_EQ(AccessControl::MaximumNameSize, 8);
    EXPECT_EQ(AccessControl::MaximumSNoSize, 16);
}

TEST(AccessControlNew, NeverOpenedRefusesEveryPortOperation) {
    AccessControl ctl;
    Bytes bytes(4);
    // The fresh write record (command 0, no data bytes) fails to build first.
    const AccessException fresh = Thrown([&] { ctl.Write(); });
    EXPECT_EQ(fresh.ErrorCode(), AccessException::CreateFailed);
    EXPECT_STREQ(fresh.what(), "フォーマットの作成に失敗しました。");

    // With a command set the frame can be built, so Write() gets as far as the port check and
    // fails like the other operations.
    ctl.WriteFormat().Data().Command(CommandCodeList::ErrorGet);
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"Write()", [&] { ctl.Write(); }},           {"Read()", [&] { ctl.Read(); }},
        {"Close()", [&] { ctl.Close(); }},           {"PurgeTx()", [&] { ctl.PurgeTx(); }},
        {"PurgeRx()", [&] { ctl.PurgeRx(); }},       {"GetStatus()", [&] { ctl.GetStatus(); }},
        {"Write(bytes)", [&] { ctl.Write(bytes); }}, {"Read(bytes)", [&] { ctl.Read(bytes); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        const AccessException e = Thrown(operation);
        EXPECT_EQ(e.ErrorCode(), AccessException::PortIndexInvalid);
        EXPECT_STREQ(e.what(), "ポート識別番号が無効な値です。");
    }
}

TEST_F(AccessPty, RequestAndReplyTravelThroughTheObjects) {
    board.SetScript([](const Request& r) {
        return std::vector<Piece>{
            {access_test::Reply(r, [](QFMT_PARA_DATA_FORMAT& d) { d.Config.MasterBaudRate = 115200; })}};
    });
    OpenPort();
    ctl.WriteFormat().ID(0x07);
    ctl.WriteFormat().Data().Command(CommandCodeList::ConfigGet);
    ctl.WriteFormat().Data().Index(mq::ConfigParameterIndexList::MasterBaudRate);
    ctl.Write();

    // The checks that follow read the decoded frame, so the test stops here if none arrived.
    ASSERT_TRUE(ReadUntil(ctl));
    EXPECT_TRUE(ctl.IsReply());
    EXPECT_FALSE(ctl.IsError());
    EXPECT_EQ(ctl.ReadFormat().ID(), 0x07);
    // A reply carries the request's command plus 0x80: 0x11 comes back as 0x91.
    EXPECT_EQ(ctl.ReadFormat().Data().Command(), 0x91);
    EXPECT_EQ(ctl.ReadFormat().Data().Index(), mq::ConfigParameterIndexList::MasterBaudRate);
    EXPECT_EQ(ctl.ReadFormat().Data().Config().MasterBaudRate(), 115200u);

    // The board saw exactly the frame 02 07 02 11 12 2C.
    EXPECT_EQ(board.Received(), (Bytes{0x02, 0x07, 0x02, 0x11, 0x12, 0x2C}));
    // A poll with nothing new resets the handed-over frame and finds nothing.
    ctl.Read();
    EXPECT_EQ(ctl.ReadFormat().State(), mq::FormatState::Empty);
    EXPECT_TRUE(ctl.IsReply());  // still describes the last decoded reply
}

TEST_F(AccessPty, ErrorReplyIsAnErrorAndNoReply) {
    board.SetScript([](const Request& r) { return std::vector<Piece>{{access_test::ErrorReply(r, 0x21)}}; });
    OpenPort();
    ctl.WriteFormat().Data().Command(CommandCodeList::ModeSet);
    ctl.WriteFormat().Data().Mode(0x02);
    ctl.Write();
    // An error reply is still a complete frame, and Read() does not throw for it. The application
    // has to ask IsError().
    ASSERT_TRUE(ReadUntil(ctl));
    EXPECT_TRUE(ctl.IsError());
    EXPECT_FALSE(ctl.IsReply());
    EXPECT_EQ(ctl.ReadFormat().Data().Command(), CommandCodeList::Error);
    EXPECT_EQ(ctl.ReadFormat().Data().Error(), 0x21);
}

TEST_F(AccessPty, TwoRepliesArrivingTogetherAreHandedOverOneByOne) {
    board.SetScript([](const Request& r) {
        Bytes both = access_test::Reply(r, [](QFMT_PARA_DATA_FORMAT& d) { d.Control.Output = -5; });
        const Bytes second = access_test::Reply(r, [](QFMT_PARA_DATA_FORMAT& d) {
            // The first reply keeps the index of the request; this one names a different parameter
            // so that the two can be told apart.
            d.Index = 0x02;
            d.Control.Temperature = 300;
        });
        both.insert(both.end(), second.begin(), second.end());
        return std::vector<Piece>{{both}};
    });
    OpenPort();
    ctl.WriteFormat().Data().Command(CommandCodeList::ControlGet);
    ctl.WriteFormat().Data().Index(mq::ControlParameterIndexList::Output);
    ctl.Write();
    // Each reply has eight bytes: start, ID, length, command, index, two for the value, and
    // checksum. Waiting for all 16 makes sure that the first Read() can take both frames off the
    // line.
    ASSERT_TRUE(WaitArrived(ctl, 2 * 8));

    // One call hands over one frame, even when more are complete.
    ctl.Read();
    ASSERT_EQ(ctl.ReadFormat().State(), mq::FormatState::Complete);
    EXPECT_EQ(ctl.ReadFormat().Data().Index(), 0x01);
    EXPECT_EQ(ctl.ReadFormat().Data().Control().Output(), -5);

    ctl.Read();  // no new bytes on the line: the second reply comes from the buffer
    ASSERT_EQ(ctl.ReadFormat().State(), mq::FormatState::Complete);
    EXPECT_EQ(ctl.ReadFormat().Data().Index(), 0x02);
    EXPECT_EQ(ctl.ReadFormat().Data().Control().Temperature(), 300);
    EXPECT_EQ(ctl.ReadFormat().Data().Control().Output(), -5);  // last value kept
    EXPECT_TRUE(ctl.IsReply());
}

TEST_F(AccessPty, ReplyInTwoPiecesIsCompletedByALaterRead) {
    board.SetScript([](const Request& r) {
        const Bytes reply = access_test::Reply(r);
        // The first four bytes go out at once. The rest is marked to be held back until Release(),
        // so the split does not depend on timing.
        return std::vector<Piece>{{Bytes(reply.begin(), reply.begin() + 4)},
                                  {Bytes(reply.begin() + 4, reply.end()), true}};
    });
    OpenPort();
    ctl.WriteFormat().Data().Command(CommandCodeList::ReplyStart);
    ctl.WriteFormat().Data().Index(0x00);
    ctl.WriteFormat().Data().ReplyStart(1);
    ctl.Write();

    // Seeing Incomplete before the release proves that the first part was read alone; released
    // earlier, both parts could arrive as one.
    ASSERT_TRUE(ReadUntil(ctl, mq::FormatState::Incomplete));
    board.Release();
    ASSERT_TRUE(ReadUntil(ctl));
    EXPECT_TRUE(ctl.IsReply());
    EXPECT_EQ(ctl.ReadFormat().Data().Command(), 0xA3);
    EXPECT_EQ(ctl.ReadFormat().Data().ReplyStart(), 1);
}

TEST_F(AccessPty, SettingsAreRefusedWhileOpenAndUsedByOpen) {
    ctl.Open(board.PortName(), 9600);
    EXPECT_EQ(ctl.PortName(), board.PortName());
    EXPECT_EQ(ctl.Baudrate(), 9600);
    // Read from the terminal itself, so this shows the rate that reached the device and not the
    // one the object remembers.
    EXPECT_EQ(access_test::LineRate(board.SlaveFd()), 9600u);

    const AccessException rate = Thrown([&] { ctl.Baudrate(19200); });
    EXPECT_STREQ(rate.what(), "オープン中は設定できません。");
    EXPECT_EQ(rate.ErrorCode(), 0);
    EXPECT_EQ(ctl.Baudrate(), 9600);
    const AccessException name = Thrown([&] { ctl.PortName("pts/99"); });
    EXPECT_STREQ(name.what(), "オープン中は設定できません。");
    // The refused setters left the stored name and rate as they were.
    EXPECT_EQ(ctl.PortName(), board.PortName());

    ctl.Close();
    EXPECT_FALSE(ctl.IsOpen());
    ctl.Baudrate(19200);
    EXPECT_EQ(ctl.Baudrate(), 19200);
    // Without arguments, Open uses the stored settings: the name from the first open and the rate
    // changed while closed.
    ctl.Open();
    EXPECT_TRUE(ctl.IsOpen());
    EXPECT_EQ(access_test::LineRate(board.SlaveFd()), 19200u);
}

TEST_F(AccessPty, FailedOpenKeepsNameRateAndPort) {
    OpenPort();
    const std::string name = ctl.PortName();
    // Opening again while open takes a further slot; the same device is held exclusively.
    const AccessException twice = Thrown([&] { ctl.Open(board.PortName(), 9600); });
    EXPECT_EQ(twice.ErrorCode(), AccessException::PortOpenFailed);
    EXPECT_STREQ(twice.what(), "ポートを開くことに失敗しました。");
    EXPECT_TRUE(ctl.IsOpen());
    // The failed call asked for 9600. Name and rate are taken over only when opening succeeds, so
    // they still describe the open port.
    EXPECT_EQ(ctl.Baudrate(), 115200);

    const AccessException longName = Thrown([&] { ctl.Open("COM12345", 9600); });
    EXPECT_EQ(longName.ErrorCode(), AccessException::SetPortParameter);
    EXPECT_STREQ(longName.what(), "ポートパラメータを設定できません。");
    EXPECT_EQ(ctl.PortName(), name);
    EXPECT_EQ(ctl.Baudrate(), 115200);
    EXPECT_TRUE(ctl.IsOpen());  // the index still names the open port
}

TEST_F(AccessPty, RawBytesGoOutUnframedAndAShortReadKeepsWhatCame) {
    OpenPort();
    ctl.Write(Bytes{0x10, 0x20, 0x30, 0x40});
    // Start 1 and length 2 select 02 and 03, which brings the total on the wire to 4 + 2 = 6
    // bytes.
    ctl.Write(Bytes{0x01, 0x02, 0x03, 0x04}, 1, 2);
    ASSERT_TRUE(board.WaitReceived(6));
    EXPECT_EQ(board.Received(), (Bytes{0x10, 0x20, 0x30, 0x40, 0x02, 0x03}));

    board.Send({0xA1, 0xB2});
    ASSERT_TRUE(WaitArrived(ctl, 2));
    Bytes into(4, 0xEE);
    const AccessException e = Thrown([&] { ctl.Read(into); });
    EXPECT_STREQ(e.what(), "読込みのデータ長に問題があります。");
    EXPECT_EQ(e.ErrorCode(), 0);
    // Four bytes were asked for and two came. They are stored before the exception is thrown, and
    // the rest of the buffer keeps its old content.
    EXPECT_EQ(into, (Bytes{0xA1, 0xB2, 0xEE, 0xEE}));

    board.Send({0x5A, 0x6B});
    ASSERT_TRUE(WaitArrived(ctl, 2));
    Bytes part(4, 0);
    // The start is an offset into the buffer, so the two bytes land at indexes 1 and 2.
    ctl.Read(part, 1, 2);
    EXPECT_EQ(part, (Bytes{0x00, 0x5A, 0x6B, 0x00}));
}

TEST_F(AccessPty, ByteRangeOutsideTheSequenceSendsAndReadsNothing) {
    OpenPort();
    // These bytes wait unread throughout, so a read that slipped past the range check would lower
    // the count tested below.
    board.Send({0x77, 0x78, 0x79});
    ASSERT_TRUE(WaitArrived(ctl, 3));

    Bytes four(4, 0);
    // For four bytes, 2 + 3 ends at 5, and a start of 5 is past the end even with length 0.
    // INT32_MAX + 1 does not fit in 32 bits, so the check must not rely on that sum.
    const std::pair<std::int32_t, std::int32_t> ranges[] = {{2, 3}, {-1, 1}, {0, -1}, {5, 0}, {0, 5}, {INT32_MAX, 1}};
    for (const auto& [start, length] : ranges) {
        SCOPED_TRACE(testing::Message() << start << "," << length);
        // A bad range is reported as std::out_of_range, which a handler for AccessException does
        // not catch.
        EXPECT_THROW(ctl.Write(four, start, length), std::out_of_range);
        EXPECT_THROW(ctl.Read(four, start, length), std::out_of_range);
    }
    ctl.GetStatus();
    EXPECT_EQ(ctl.Status().RxBytes(), 3u);  // nothing was read
    EXPECT_EQ(four, Bytes(4, 0));

    ctl.Write(Bytes{0x55});  // the first byte that reaches the board
    ASSERT_TRUE(board.WaitReceived(1));
    EXPECT_EQ(board.Received(), Bytes{0x55});
}

TEST_F(AccessPty, StatusCountsWaitingBytesAndPurgeDropsThem) {
    OpenPort();
    board.Send({0x01, 0x02, 0x03});
    ASSERT_TRUE(WaitArrived(ctl, 3));
    ctl.GetStatus();
    // Confirms that bytes were waiting, so the zero after the purge is the purge's doing.
    EXPECT_EQ(ctl.Status().RxBytes(), 3u);
    EXPECT_EQ(ctl.Status().TxBytes(), 0u);
    EXPECT_FALSE(ctl.Status().Break());
    EXPECT_FALSE(ctl.Status().Frame());
    EXPECT_FALSE(ctl.Status().RxOver());
    EXPECT_FALSE(ctl.Status().TxFull());
    EXPECT_FALSE(ctl.Status().Overrun());
    EXPECT_FALSE(ctl.Status().RxParity());

    ctl.PurgeRx();
    ctl.PurgeTx();
    ctl.GetStatus();
    EXPECT_EQ(ctl.Status().RxBytes(), 0u);
}

TEST_F(AccessPty, ConstructingAnotherObjectClosesTheOpenPort) {
    OpenPort();
    AccessControl second;
    // Nothing was called on ctl since it was opened. The constructor of the second object reset
    // the port table that all objects share, and IsOpen() reflects that.
    EXPECT_FALSE(ctl.IsOpen());
    // The reset let go of the device, so the board can be opened again.
    second.Open(board.PortName(), 115200);
    EXPECT_TRUE(second.IsOpen());
    second.Close();
}

TEST_F(AccessPty, DisposeClosesThePortAndFreesTheRecords) {
    OpenPort();
    // Close() is not needed first. Afterwards the object still exists, but operations that need
    // its records throw.
    ctl.Dispose();
    ctl.Dispose();  // nothing left to close or free
    EXPECT_FALSE(ctl.IsOpen());
    EXPECT_EQ(Thrown([&] { ctl.Write(); }).ErrorCode(), AccessException::InvalidValue);
    EXPECT_EQ(Thrown([&] { ctl.Read(); }).ErrorCode(), AccessException::InvalidValue);
    EXPECT_EQ(Thrown([&] { ctl.GetStatus(); }).ErrorCode(), AccessException::InvalidValue);
    EXPECT_EQ(Thrown([&] { (void)ctl.ReadFormat().State(); }).ErrorCode(), AccessException::InvalidValue);
    EXPECT_EQ(Thrown([&] { (void)ctl.Status().RxBytes(); }).ErrorCode(), AccessException::InvalidValue);
    // The data of a format reports freed records with its own exception type, not with
    // AccessException.
    EXPECT_THROW((void)ctl.WriteFormat().Data().Command(), mq::FormatException);
    EXPECT_EQ(Thrown([&] { ctl.Close(); }).ErrorCode(), AccessException::PortCloseFailed);  // the slot is free
    // The device is free for anyone, without a reset of the table.
    std::int32_t index = -1;
    // Uses the library directly, because constructing another AccessControl would reset the table
    // and hide a port left open.
    ASSERT_EQ(QacsOpen(board.PortName().c_str(), 115200, &index), QACS_None);
    EXPECT_EQ(QacsClose(index), QACS_None);
}

TEST_F(AccessPty, AnObjectThatGoesAwayOpenReleasesItsPort) {
    // Leaving the block by an exception runs the destructor before the handler, so the port has to
    // be free by the time it is opened below.
    try {
        AccessControl lost;
        lost.Open(board.PortName(), 115200);
        throw std::runtime_error("on the way to Close()");
    } catch (const std::runtime_error&) {
    }
    std::int32_t index = -1;
    ASSERT_EQ(QacsOpen(board.PortName().c_str(), 115200, &index), QACS_None);
    EXPECT_EQ(QacsClose(index), QACS_None);
}

TEST_F(AccessPty, DisposeNeverClosesASlotThatAResetHandedToAnotherObject) {
    OpenPort();  // slot 0
    Responder other;
    AccessControl second;  // the reset closes slot 0
    second.Open(other.PortName(), 115200);
    // Makes sure the risky situation exists: ctl still remembers slot 0, which now belongs to the
    // second object.
    ASSERT_TRUE(QacsIsOpen(0));  // slot 0 again, now the second object's
    ctl.Dispose();
    EXPECT_TRUE(second.IsOpen());
    // A real write shows that the second object's port still works, beyond merely being reported
    // as open.
    second.WriteFormat().Data().Command(CommandCodeList::ErrorGet);
    second.Write();
    EXPECT_TRUE(other.WaitReceived(3));
    second.Close();
}

TEST_F(AccessPty, ItsFormatsAndStatusKeepWorkingWhenDisposedOnTheirOwn) {
    board.SetScript([](const Request& r) { return std::vector<Piece>{{access_test::Reply(r)}}; });
    OpenPort();
    // They borrow the object's records: disposing them frees nothing.
    ctl.WriteFormat().Dispose();
    ctl.WriteFormat().Data().Dispose();
    ctl.ReadFormat().Dispose();
    ctl.Status().Dispose();
    ctl.WriteFormat().ID(0x05);
    ctl.WriteFormat().Data().Command(CommandCodeList::ErrorGet);
    // The request is set but nothing has been received yet, so there is no reply to match it.
    EXPECT_FALSE(ctl.IsReply());
    ctl.Write();
    ASSERT_TRUE(ReadUntil(ctl));
    EXPECT_TRUE(ctl.IsReply());
    EXPECT_FALSE(ctl.IsError());
    EXPECT_EQ(ctl.ReadFormat().ID(), 0x05);
    ctl.GetStatus();
    // The reply was taken off the line completely.
    EXPECT_EQ(ctl.Status().RxBytes(), 0u);
}

}  // namespace
