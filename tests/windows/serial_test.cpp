// The port access library on real COM ports: a pseudo-terminal pair whose one
// end is the port under test and whose other end (the peer) the test drives
// itself, plus a port whose far end echoes on the Linux side. The ports are
// mapped into the Wine prefix by scripts/test-windows.sh and named by
// QACS_TEST_PORT, QACS_TEST_PEER and QACS_TEST_ECHO.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "qacs.h"
#include "qfmt.h"
#include "win_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using wintest::RawPort;
using wintest::WaitUntil;

// The wire bytes of a frame with this ID and payload.
Bytes Frame(std::uint8_t id, const Bytes& payload) {
    QFMT_PARA_COMM_FORMAT f;
    QfmtInitCommFormat(&f);
    f.ID = id;
    f.Length = static_cast<std::uint8_t>(payload.size());
    std::memcpy(f.Data, payload.data(), payload.size());
    // Framing adds four bytes to the payload: start code, ID, length and sum. The four payload
    // bytes of EchoReply() thus become 8 on the wire, and 12 leaves room for a payload of 8.
    std::uint8_t buf[12];
    std::uint32_t n = 0;
    EXPECT_EQ(QfmtCreateCommBytes(&f, &n, buf), 0);
    return Bytes(buf, buf + n);
}

// A test reply echoing two bytes: command 0x81, index 0x00, then the bytes.
Bytes EchoReply(std::uint8_t id, std::uint8_t a, std::uint8_t b) { return Frame(id, {0x81, 0x00, a, b}); }

// The left operand is taken by value, so the caller's frame is unchanged and calls can be chained
// to build a burst.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Stops at the first name that is unset or empty and explains it in `why`, which is left alone
// when all names are set.
bool NeedPorts(std::initializer_list<const char*> names, std::string* why) {
    for (const char* n : names) {
        if (wintest::Env(n).empty()) {
            *why =
                std::string(n) + " is not set: no COM port is mapped for this test (scripts/test-windows.sh maps them)";
            return false;
        }
    }
    return true;
}

// FAIL and GTEST_SKIP return from the function that the macro stands in, so it must be used
// directly in a void test body or SetUp(), not in a helper that returns a value. With
// QACS_TEST_PORTS_REQUIRED set, a missing port is a failure instead of a skip.
#define REQUIRE_PORTS(...)                                                   \
  do {                                                                       \
    std::string why_;                                                        \
    if (!NeedPorts({__VA_ARGS__}, &why_)) {                                  \
      if (!wintest::Env("QACS_TEST_PORTS_REQUIRED").empty()) FAIL() << why_; \
      GTEST_SKIP() << why_;                                                  \
    }                                                                        \
  } while (0)

using wintest::Baseline;

// The port of QACS_TEST_ECHO opened through the library, its input empty; -1
// when that fails.
std::int32_t OpenEchoPort() {
    const std::string name = wintest::Env("QACS_TEST_ECHO");
    Baseline(name);
    std::int32_t index = -1;
    if (QacsOpen(name.c_str(), 115200, &index) != 0) return -1;
    // A failed purge is reported like a failed open, so callers have one value to check.
    return QacsPurgeRx(index) == 0 ? index : -1;
}

// A test request whose reply echoes `echo`.
QACS_PARA_FORMAT EchoRequest(std::uint8_t id, const Bytes& echo) {
    QACS_PARA_FORMAT tx;
    QacsInitFormat(&tx);
    tx.CommFormat.ID = id;
    tx.DataFormat.Command = 0x01;
    tx.DataFormat.Index = 0x00;
    // EchoCount determines how much of EchoData is encoded: two bytes give a payload of four, with
    // the command and the index in front. `echo` must fit into EchoData.
    tx.DataFormat.Test.EchoCount = static_cast<std::uint8_t>(echo.size());
    std::memcpy(tx.DataFormat.Test.EchoData, echo.data(), echo.size());
    return tx;
}

// SetUp() prepares the line and the peer but does not open the port under test, so that a test can
// change the port's settings first. index_ is the slot that TearDown() has to close; a test that
// closes it itself sets it back to -1.
class SerialLine : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PORTS("QACS_TEST_PORT", "QACS_TEST_PEER");
        port_ = wintest::Env("QACS_TEST_PORT");
        Baseline(port_);
        peer_ = std::make_unique<RawPort>(wintest::Env("QACS_TEST_PEER"));
        ASSERT_TRUE(peer_->ok());
        // Comes before any open, as Open() expects to be given slot 0.
        QacsInitPort();
    }
    void TearDown() override {
        // Closing comes before the baseline: the library puts back the settings it found on
        // opening, and these may be ones that the test itself had set.
        if (index_ >= 0) QacsClose(index_);
        // The next test process, of this suite or another, finds a clean line
        // also after a test that changed the port's settings.
        if (!port_.empty()) Baseline(port_);
    }
    void Open(std::uint32_t baud = 115200) {
        ASSERT_EQ(QacsOpen(port_.c_str(), baud, &index_), 0);
        ASSERT_EQ(index_, 0);
        // Both directions are emptied, the library's input here and the peer's below, so that
        // leftovers of an earlier test are not taken for this one's bytes.
        ASSERT_EQ(QacsPurgeRx(index_), 0);
        peer_->Drain(20);
    }
    // Counts the bytes in the driver, not those that a read has already moved to the library's
    // ring buffer. A failed status call counts as 0, so a wait on it runs into its time limit.
    std::uint32_t Waiting() {
        QACS_PARA_STATUS s{};
        return QacsGetStatus(index_, &s) == 0 ? s.RxBytes : 0;
    }
    // Sends from the peer and waits until the driver holds `expect` bytes.
    void Arrive(const Bytes& bytes, std::uint32_t expect) {
        ASSERT_TRUE(peer_->Send(bytes));
        // QacsRead does not wait, so without this a test could read before the bytes are there.
        // The count includes bytes that were waiting before, so the driver's input should be empty
        // when this is called.
        ASSERT_TRUE(WaitUntil([&] { return Waiting() >= expect; })) << "bytes did not arrive: " << Waiting();
    }
    void Arrive(const Bytes& bytes) { Arrive(bytes, static_cast<std::uint32_t>(bytes.size())); }

    std::string port_;
    std::unique_ptr<RawPort> peer_;
    std::int32_t index_ = -1;
    // Carries the state of a begun frame from one read to the next. Tests therefore initialize it
    // once and pass the same record to the reads that follow.
    QACS_PARA_FORMAT rx_{};
};

TEST_F(SerialLine, OpenSetsLineAndKeepsTheOtherSettingsAndCloseRestoresThem) {
    // The DCBs are zeroed before they are filled, so that bytes which GetCommState leaves alone
    // compare equal in the memcmp checks below.
    DCB before{};
    {
        // This handle must be closed before the library opens the port, hence the block around it.
        RawPort setup(port_, 9600);
        ASSERT_TRUE(setup.ok());
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(setup.handle(), &dcb));
        // Seven bits, even parity and two stop bits all differ from the 8N1 expected after the
        // open, so a field that the library failed to set would show.
        dcb.ByteSize = 7;
        dcb.Parity = EVENPARITY;
        dcb.fParity = TRUE;
        dcb.StopBits = TWOSTOPBITS;
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        dcb.XonChar = 0x01;
        dcb.XoffChar = 0x02;
        dcb.EofChar = 0x1A;
        ASSERT_TRUE(SetCommState(setup.handle(), &dcb));
        before.DCBlength = sizeof before;
        // Read back instead of copied from `dcb`, so the later comparisons use what the driver
        // reports and not what was asked of it.
        ASSERT_TRUE(GetCommState(setup.handle(), &before));
    }
    ASSERT_EQ(QacsOpen(port_.c_str(), 57600, &index_), 0);
    if (!wintest::RunningUnderWine())
        GTEST_SKIP() << "the settings are read back through a second handle, which only Wine allows";
    HANDLE second =
        CreateFileA(("\\\\.\\" + port_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(GetCommState(second, &dcb));
    CloseHandle(second);
    EXPECT_EQ(dcb.BaudRate, 57600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_FALSE(dcb.fAbortOnError);
    EXPECT_TRUE(dcb.fOutX) << "software flow control is the driver's and stays";
    EXPECT_TRUE(dcb.fInX);
    // Everything but the four line fields and the abort flag reads back as it was.
    DCB expected = before;
    // These five fields were checked by value above. Taking them over from `dcb` leaves the
    // comparison to find a difference in any other field.
    expected.BaudRate = dcb.BaudRate;
    expected.ByteSize = dcb.ByteSize;
    expected.Parity = dcb.Parity;
    expected.StopBits = dcb.StopBits;
    expected.fAbortOnError = dcb.fAbortOnError;
    EXPECT_EQ(std::memcmp(&dcb, &expected, sizeof dcb), 0)
        << "XonChar " << int(dcb.XonChar) << " XoffChar " << int(dcb.XoffChar) << " EofChar " << int(dcb.EofChar)
        << " XonLim " << dcb.XonLim << " XoffLim " << dcb.XoffLim << " fDtrControl " << dcb.fDtrControl
        << " fRtsControl " << dcb.fRtsControl << " fParity " << dcb.fParity;

    // Closed, the port has its own settings again (time-outs belong to a handle under Wine).
    ASSERT_EQ(QacsClose(index_), 0);
    // Keeps TearDown() from closing the slot a second time.
    index_ = -1;
    second =
        CreateFileA(("\\\\.\\" + port_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    DCB after{};
    after.DCBlength = sizeof after;
    ASSERT_TRUE(GetCommState(second, &after));
    CloseHandle(second);
    // 9600 is the rate of the setup handle, not the 57600 of the library's open.
    EXPECT_EQ(after.BaudRate, 9600u);
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0)
        << "BaudRate " << after.BaudRate << " ByteSize " << int(after.ByteSize) << " Parity " << int(after.Parity);
}

TEST_F(SerialLine, WriteSendsTheFrame) {
    Open();
    QACS_PARA_FORMAT tx;
    QacsInitFormat(&tx);
    tx.CommFormat.ID = 0x01;
    // The data part stays as QacsInitFormat left it, so the payload given here is what goes out.
    tx.CommFormat.Length = 1;
    tx.CommFormat.Data[0] = 0x05;
    ASSERT_EQ(QacsWrite(index_, &tx), 0);
    // The write stores the sum in the caller's record: ID 0x01, length 0x01 and data 0x05 add up
    // to 0x07, the last byte on the wire.
    EXPECT_EQ(tx.CommFormat.Sum, 0x07);
    EXPECT_EQ(peer_->Receive(5), (Bytes{0x02, 0x01, 0x01, 0x05, 0x07}));

    // A data part is encoded into the payload.
    QacsInitFormat(&tx);
    tx.CommFormat.ID = 0x03;
    tx.DataFormat.Command = 0x01;
    tx.DataFormat.Index = 0x00;
    tx.DataFormat.Test.EchoCount = 2;
    tx.DataFormat.Test.EchoData[0] = 0xAA;
    tx.DataFormat.Test.EchoData[1] = 0xBB;
    ASSERT_EQ(QacsWrite(index_, &tx), 0);
    // The test sets no Length; it follows from the data part. Command, index and two echo bytes
    // make 4, and with the framing 8 bytes reach the peer.
    EXPECT_EQ(peer_->Receive(8), Frame(0x03, {0x01, 0x00, 0xAA, 0xBB}));
}

TEST_F(SerialLine, ReadsReturnAtOnceWhenNothingArrived) {
    Open();
    QacsInitFormat(&rx_);
    EXPECT_EQ(QacsRead(index_, &rx_), 0);
    // State 1 means that no frame has begun, 2 that one is incomplete, 0 that one is complete and
    // -1 that one was refused. The return code is 0 in the first three cases, so callers must look
    // at both.
    EXPECT_EQ(rx_.CommFormat.State, 1);
    std::uint8_t buf[16];
    // Starts at 99 so that the 0 expected below must have been stored by the call.
    std::uint32_t got = 99;
    EXPECT_EQ(QacsReadBytes(index_, sizeof buf, buf, &got), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(SerialLine, FrameInTwoPieces) {
    Open();
    QacsInitFormat(&rx_);
    const Bytes f = EchoReply(0x07, 0x12, 0x34);
    // The first three bytes are start code, ID and length, so the read stops inside the frame
    // before any payload.
    Arrive(Bytes(f.begin(), f.begin() + 3));
    ASSERT_EQ(QacsRead(index_, &rx_), 0);
    EXPECT_EQ(rx_.CommFormat.State, 2);
    Arrive(Bytes(f.begin() + 3, f.end()));
    ASSERT_EQ(QacsRead(index_, &rx_), 0);
    ASSERT_EQ(rx_.CommFormat.State, 0);
    EXPECT_EQ(rx_.CommFormat.ID, 0x07);
    EXPECT_EQ(rx_.DataFormat.Command, 0x81);
    // The count is not sent as such. It is the payload length of 4 less command and index.
    EXPECT_EQ(rx_.DataFormat.Test.EchoCount, 2);
    EXPECT_EQ(rx_.DataFormat.Test.EchoData[0], 0x12);
    EXPECT_EQ(rx_.DataFormat.Test.EchoData[1], 0x34);
}

TEST_F(SerialLine, BurstsAreHandedOverOneFrameAtATime) {
    Open();
    QacsInitFormat(&rx_);
    Arrive(EchoReply(0x01, 1, 1) + EchoReply(0x02, 2, 2));
    // This read moves all 16 bytes out of the driver but parses just the first frame. The second
    // read then gets its frame from the ring buffer alone.
    ASSERT_EQ(QacsRead(index_, &rx_), 0);
    ASSERT_EQ(rx_.CommFormat.State, 0);
    EXPECT_EQ(rx_.CommFormat.ID, 0x01);
    EXPECT_EQ(Waiting(), 0u) << "the whole burst is in the ring buffer";
    ASSERT_EQ(QacsRead(index_, &rx_), 0);
    ASSERT_EQ(rx_.CommFormat.State, 0);
    EXPECT_EQ(rx_.CommFormat.ID, 0x02);
    EXPECT_EQ(rx_.DataFormat.Test.EchoData[0], 2);

    // A refused frame, then a good one in the same burst.
    Bytes bad = EchoReply(0x03, 3, 3);
    // Inverting the last byte spoils the sum and leaves the length intact, so the parser still
    // knows where the next frame starts.
    bad.back() ^= 0xFF;
    Arrive(bad + EchoReply(0x04, 4, 4));
    EXPECT_EQ(QacsRead(index_, &rx_), -110);
    EXPECT_EQ(rx_.CommFormat.State, -1);
    // The refused frame is used up by the read that reported it, and the same record takes the
    // next frame without being initialized again.
    ASSERT_EQ(QacsRead(index_, &rx_), 0);
    ASSERT_EQ(rx_.CommFormat.State, 0);
    EXPECT_EQ(rx_.CommFormat.ID, 0x04);
}

TEST_F(SerialLine, FullRingBufferReadsTheRestLater) {
    Open();
    QacsInitFormat(&rx_);
    // 60 frames of 8 bytes: more than the 256-byte ring buffer holds.
    Bytes burst;
    for (std::uint8_t id = 1; id <= 60; ++id) burst = burst + EchoReply(id, id, 0);
    // All 480 bytes are in the driver before the first read. The ring buffer has room for 32 of
    // these frames at most, so the rest must stay in the driver until reads have made space.
    Arrive(burst);
    for (std::uint8_t id = 1; id <= 60; ++id) {
        ASSERT_EQ(QacsRead(index_, &rx_), 0) << "frame " << int(id);
        // State 0 at each step shows that a read fetches more from the driver before it would
        // report a frame as incomplete.
        ASSERT_EQ(rx_.CommFormat.State, 0) << "frame " << int(id);
        ASSERT_EQ(rx_.CommFormat.ID, id);
    }
    EXPECT_EQ(QacsRead(index_, &rx_), 0);
    EXPECT_EQ(rx_.CommFormat.State, 1);
}

TEST_F(SerialLine, PurgeRxClearsTheDriverButNotTheRingBuffer) {
    Open();
    QacsInitFormat(&rx_);
    Arrive(EchoReply(0x01, 1, 1) + EchoReply(0x02, 2, 2));
    ASSERT_EQ(QacsRead(index_, &rx_), 0);
    ASSERT_EQ(rx_.CommFormat.ID, 0x01);
    // The second frame now sits in the ring buffer and the driver is empty. With no read before
    // the purge, these three bytes are still the driver's and are what it discards.
    Arrive({0x55, 0x55, 0x55});
    ASSERT_EQ(QacsPurgeRx(index_), 0);
    EXPECT_EQ(Waiting(), 0u);
    ASSERT_EQ(QacsRead(index_, &rx_), 0);
    ASSERT_EQ(rx_.CommFormat.State, 0);
    EXPECT_EQ(rx_.CommFormat.ID, 0x02);
    EXPECT_EQ(QacsRead(index_, &rx_), 0);
    EXPECT_EQ(rx_.CommFormat.State, 1) << "the purged bytes are gone";
    EXPECT_EQ(QacsPurgeTx(index_), 0);
}

TEST_F(SerialLine, StatusCountsWaitingBytes) {
    Open();
    Arrive({0x10, 0x20, 0x30});
    // The second call must give the same counts, as asking for the status takes no bytes from the
    // input.
    for (int call = 0; call < 2; ++call) {
        QACS_PARA_STATUS s;
        // The fill pattern shows up in any checked field that the call leaves unwritten.
        std::memset(&s, 0xEE, sizeof s);
        ASSERT_EQ(QacsGetStatus(index_, &s), 0);
        EXPECT_EQ(s.Break + s.Frame + s.RxOver + s.TxFull + s.Overrun + s.RxParity, 0);
        EXPECT_EQ(s.RxBytes, 3u);
        EXPECT_EQ(s.TxBytes, 0u);
    }
}

TEST_F(SerialLine, RawBytesBothWays) {
    Open();
    Bytes out(300);
    // The product is cut to a byte, so i = 37 gives 259 - 256 = 3. As 7 is odd, the first 256
    // entries hold every byte value once, control characters and the start code included.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 7);
    std::uint32_t written = 0;
    ASSERT_EQ(QacsWriteBytes(index_, static_cast<std::uint32_t>(out.size()), out.data(), &written), 0);
    EXPECT_EQ(written, out.size());
    EXPECT_EQ(peer_->Receive(out.size()), out);

    Arrive({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    std::uint8_t in[4];
    std::uint32_t got = 0;
    ASSERT_EQ(QacsReadBytes(index_, sizeof in, in, &got), 0);
    EXPECT_EQ(got, 4u) << "no more than asked for";
    EXPECT_EQ(Bytes(in, in + got), (Bytes{1, 2, 3, 4}));
    // The rest stays in the driver and is not moved to the ring buffer, as QacsRead would do.
    EXPECT_EQ(Waiting(), 6u);
}

TEST_F(SerialLine, SecondOpenOfTheSamePortIsRefused) {
    Open();
    if (wintest::RunningUnderWine())
        GTEST_SKIP() << "Wine does not enforce exclusive opening of a COM port; only this check is skipped";
    std::int32_t second = 77;
    EXPECT_EQ(QacsOpen(port_.c_str(), 115200, &second), -7);
    // A failed open overwrites the caller's index with -1, and slot 1, the next free one, must not
    // stay taken.
    EXPECT_EQ(second, -1);
    EXPECT_EQ(QacsIsOpen(1), 0);
}

TEST_F(SerialLine, ClosedSlotIsTheNextOneHandedOut) {
    REQUIRE_PORTS("QACS_TEST_ECHO");
    Open();
    std::int32_t other = -1;
    ASSERT_EQ(QacsOpen(wintest::Env("QACS_TEST_ECHO").c_str(), 115200, &other), 0);
    // Slot 0 belongs to the port under test, so the second port gets slot 1.
    EXPECT_EQ(other, 1);
    ASSERT_EQ(QacsClose(index_), 0);
    EXPECT_EQ(QacsIsOpen(index_), 0);
    index_ = -1;
    ASSERT_EQ(QacsOpen(port_.c_str(), 115200, &index_), 0);
    // Slot 0 is handed out again although slot 1 is still in use.
    EXPECT_EQ(index_, 0);
    EXPECT_EQ(QacsClose(other), 0);
}

// ---------------------------------------------------------------- waiting for a frame

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Generous bound for "soon after": the machine may be loaded.
constexpr long long kPromptMs = 1000;

TEST_F(SerialLine, WaitEndsWhenTheFrameHasArrived) {
    Open();
    QacsInitFormat(&rx_);
    const Bytes f = EchoReply(0x05, 0x56, 0x78);
    // Plays a board that sends its reply in two parts, so the wait has to go on after the first
    // part has brought it to state 2.
    std::thread board([&] {
        Sleep(50);
        peer_->Send(Bytes(f.begin(), f.begin() + 3));
        Sleep(50);
        peer_->Send(Bytes(f.begin() + 3, f.end()));
    });
    const auto start = Clock::now();
    // An EXPECT, since leaving the test before the join would destroy a running thread and end the
    // process.
    EXPECT_EQ(QacsWaitRead(index_, &rx_, 10000), 0);
    const long long took = MsSince(start);
    board.join();
    ASSERT_EQ(rx_.CommFormat.State, 0);
    EXPECT_EQ(rx_.CommFormat.ID, 0x05);
    EXPECT_EQ(rx_.DataFormat.Test.EchoData[1], 0x78);
    EXPECT_GE(took, 50);  // it waited (the other thread's 100 ms began first)
    EXPECT_LT(took, 100 + kPromptMs);
}

TEST_F(SerialLine, WaitTimesOutOnASilentLineAndPutsTheTimeOutsBack) {
    Open();
    QacsInitFormat(&rx_);
    const Bytes f = EchoReply(0x06, 1, 2);
    Arrive(Bytes(f.begin(), f.begin() + 4));
    auto start = Clock::now();
    // A time-out is no error: the code is 0, and the state tells that no complete frame came.
    EXPECT_EQ(QacsWaitRead(index_, &rx_, 200), 0);
    const long long took = MsSince(start);
    EXPECT_EQ(rx_.CommFormat.State, 2);  // the begun frame is kept
    EXPECT_GE(took, 200);
    EXPECT_LT(took, 200 + kPromptMs);

    // Reads return at once again: 50 of them take far less than the 500 ms
    // that the waiting time-outs (10 ms each) would make them take.
    start = Clock::now();
    for (int i = 0; i < 50; ++i) ASSERT_EQ(QacsRead(index_, &rx_), 0);
    EXPECT_LT(MsSince(start), 250);
    EXPECT_EQ(rx_.CommFormat.State, 2);
    // Writes still go out, and the frame completes.
    QACS_PARA_FORMAT tx;
    QacsInitFormat(&tx);
    tx.CommFormat.ID = 0x01;
    tx.CommFormat.Length = 1;
    tx.CommFormat.Data[0] = 0x05;
    ASSERT_EQ(QacsWrite(index_, &tx), 0);
    EXPECT_EQ(peer_->Receive(5), (Bytes{0x02, 0x01, 0x01, 0x05, 0x07}));
    // The begun frame has survived the time-out, 50 empty reads and a write. These last four bytes
    // complete it.
    peer_->Send(Bytes(f.begin() + 4, f.end()));
    EXPECT_EQ(QacsWaitRead(index_, &rx_, 5000), 0);
    EXPECT_EQ(rx_.CommFormat.State, 0);
}

TEST_F(SerialLine, CancelEndsTheWaitWithinASliceOrIsLatched) {
    Open();
    QacsInitFormat(&rx_);
    std::thread canceller([&] {
        Sleep(100);
        EXPECT_EQ(QacsCancelWait(index_), 0);
    });
    auto start = Clock::now();
    EXPECT_EQ(QacsWaitRead(index_, &rx_, 10000), 0);
    long long took = MsSince(start);
    canceller.join();
    // A cancelled wait returns 0 with the state as it was, just like one that timed out, so the
    // caller has to know that it cancelled.
    EXPECT_EQ(rx_.CommFormat.State, 1);
    EXPECT_GE(took, 50);  // it waited (the other thread's 100 ms began first)
    EXPECT_LT(took, 100 + kPromptMs);

    // Latched for the next wait, which consumes it; cleared, it waits.
    ASSERT_EQ(QacsCancelWait(index_), 0);
    start = Clock::now();
    EXPECT_EQ(QacsWaitRead(index_, &rx_, 10000), 0);
    EXPECT_LT(MsSince(start), kPromptMs);
    ASSERT_EQ(QacsCancelWait(index_), 0);
    // Drops the pending cancel. Without this the wait below would return before its 150 ms are
    // over.
    ASSERT_EQ(QacsClearCancel(index_), 0);
    start = Clock::now();
    EXPECT_EQ(QacsWaitRead(index_, &rx_, 150), 0);
    EXPECT_GE(MsSince(start), 150);
}

TEST_F(SerialLine, TwoThreadsWaitOnTwoPortsAtOnce) {
    REQUIRE_PORTS("QACS_TEST_ECHO");
    Open();
    const std::int32_t other = OpenEchoPort();
    ASSERT_EQ(other, 1);
    // Each thread writes its own element, and the test reads them after both joins, so no lock is
    // needed. An ID stays 0 unless a complete frame arrived.
    std::int32_t results[2] = {-1, -1};
    std::uint8_t ids[2] = {0, 0};
    std::thread fromPeer([&] {
        QACS_PARA_FORMAT rx;
        QacsInitFormat(&rx);
        results[0] = QacsWaitRead(index_, &rx, 10000);
        ids[0] = rx.CommFormat.State == 0 ? rx.CommFormat.ID : 0;
    });
    std::thread fromEcho([&] {
        // Each thread has records of its own, because the parsing state of a frame lives in the
        // record.
        QACS_PARA_FORMAT tx = EchoRequest(0x44, {0x01});
        QACS_PARA_FORMAT rx;
        QacsInitFormat(&rx);
        results[1] = QacsWrite(other, &tx);
        if (results[1] != 0) return;
        results[1] = QacsWaitRead(other, &rx, 10000);
        ids[1] = rx.CommFormat.State == 0 ? rx.CommFormat.ID : 0;
    });
    // Gives both threads time to reach their waits before the peer sends.
    Sleep(100);
    peer_->Send(EchoReply(0x42, 0, 0));
    fromPeer.join();
    fromEcho.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(ids[0], 0x42);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(ids[1], 0x44);
    EXPECT_EQ(QacsClose(other), 0);
}

// The far end of QACS_TEST_ECHO sends back every byte, on the Linux side.
TEST(SerialEcho, FrameComesBackThroughTheLinuxSide) {
    REQUIRE_PORTS("QACS_TEST_ECHO");
    QacsInitPort();
    const std::int32_t index = OpenEchoPort();
    ASSERT_EQ(index, 0);
    QACS_PARA_FORMAT tx = EchoRequest(0x21, {0x02, 0xFF, 0x00});  // the start code as a data byte
    QACS_PARA_FORMAT rx;
    QacsInitFormat(&rx);
    ASSERT_EQ(QacsWrite(index, &tx), 0);
    // An error ends the polling as well, so it does not use up the whole wait; the state check
    // below then tells the two apart.
    bool done = WaitUntil([&] { return QacsRead(index, &rx) != 0 || rx.CommFormat.State == 0; });
    ASSERT_TRUE(done) << "no echo; state " << rx.CommFormat.State;
    ASSERT_EQ(rx.CommFormat.State, 0);
    EXPECT_EQ(rx.CommFormat.ID, 0x21);
    // The far end returns the bytes unchanged, so the command is still the request's 0x01 and not
    // the 0x81 of a board's reply.
    EXPECT_EQ(rx.DataFormat.Command, 0x01);
    EXPECT_EQ(rx.DataFormat.Test.EchoCount, 3);
    EXPECT_EQ(std::memcmp(rx.DataFormat.Test.EchoData, tx.DataFormat.Test.EchoData, 3), 0);
    EXPECT_EQ(QacsClose(index), 0);
}

// Names and failures that need no mapped port.
TEST(SerialOpen, NamesThatCouldLeaveTheDeviceNamespaceAreRefused) {
    QacsInitPort();
    // The last name has no forbidden character; its 8 characters and terminator need 9 bytes, one
    // more than an entry holds.
    for (const char* name : {"A\\B", "\\COM1", "COM1/", "..\\C", "C:", "COM1:", "/dev/x", "COM12345"}) {
        std::int32_t index = 77;
        EXPECT_EQ(QacsOpen(name, 115200, &index), -108) << name;
        // A refused name leaves the caller's index alone, unlike a failed system open, which sets
        // it to -1.
        EXPECT_EQ(index, 77) << name;
    }
    EXPECT_EQ(QacsIsOpen(0), 0);
}

TEST(SerialOpen, MissingPortAndNonSerialDevice) {
    QacsInitPort();
    std::int32_t index = 77;
    // Seven characters, the longest name, reach the system open; not a COM
    // name, so that no machine has a real port by that name.
    EXPECT_EQ(QacsOpen("NOPORT7", 115200, &index), -7);
    EXPECT_EQ(QacsLastSystemError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(QacsIsOpen(0), 0);
    // The null device opens but has no line settings: the port is closed again.
    index = 77;
    EXPECT_EQ(QacsOpen("NUL", 115200, &index), -6);
    // The system error of the failed step is still there after the library has closed the handle
    // again.
    EXPECT_NE(QacsLastSystemError(), 0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(QacsIsOpen(0), 0);
}

// A free slot holds the handle value -1, which Windows also takes as the
// current process (CloseHandle succeeds on it): every operation must fail.
TEST(SerialOpen, OperationsOnAFreeSlotFail) {
    QacsInitPort();
    std::uint8_t bytes[4] = {1, 2, 3, 4};
    std::uint32_t n = 0;
    QACS_PARA_STATUS status{};
    QACS_PARA_FORMAT tx, rx;
    QacsInitFormat(&tx);
    QacsInitFormat(&rx);
    tx.CommFormat.ID = 0x01;
    tx.CommFormat.Length = 1;
    // The calls run in the order of the rows while the table is being filled, and the loop below
    // just compares their results. Slot 5 is free, as nothing has been opened since QacsInitPort.
    const struct {
        const char* what;
        std::int32_t rc;
        std::int32_t got;
    } cases[] = {
        {"close", -9, QacsClose(5)},
        {"write", -10, QacsWrite(5, &tx)},
        {"write bytes", -10, QacsWriteBytes(5, sizeof bytes, bytes, &n)},
        {"read bytes", -11, QacsReadBytes(5, sizeof bytes, bytes, &n)},
        {"purge tx", -12, QacsPurgeTx(5)},
        {"purge rx", -12, QacsPurgeRx(5)},
        {"status", -14, QacsGetStatus(5, &status)},
        {"read (reads nothing from the port)", 0, QacsRead(5, &rx)},
        {"wait for a frame", -11, QacsWaitRead(5, &rx, 1000)},
        {"cancel a wait", -11, QacsCancelWait(5)},
        {"clear a cancel", -11, QacsClearCancel(5)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.rc) << c.what;
    // Called once more because the last system error belongs to the latest failing call, and
    // further calls followed the status row in the table.
    EXPECT_EQ(QacsGetStatus(5, &status), -14);
    EXPECT_EQ(QacsLastSystemError(), ERROR_INVALID_HANDLE);
    // Neither the read nor the failed wait has touched the parsing state of the record.
    EXPECT_EQ(rx.CommFormat.State, 1);
    EXPECT_EQ(QacsIsOpen(5), 0);
}

}  // namespace
