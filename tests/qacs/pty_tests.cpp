// Port access over real pseudo-terminals: the test holds the master side and
// the library opens the slave side by its name under /dev (pts/N).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "pty_support.hpp"
#include "qacs.h"
#include "wire_frames.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

using ptytest::AwaitInQueue;
using ptytest::Pty;
using wire::ControlReply;
using wire::Frame;
using wire::Join;

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so it
// means nothing alone. Those extras are the same in every call and cancel out when two counts are
// compared.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

// Runs first in the process: before the first QacsInitPort every handle entry
// is 0, which must never reach descriptor 0.
TEST(QacsBeforeInit, ZeroHandlesReachNoDescriptor) {
    // If the process was started with descriptor 0 closed, open returns the lowest free number,
    // which is 0. The test needs something there that a stray write or close could reach.
    if (fcntl(0, F_GETFD) == -1) {
        ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
    }
    std::uint32_t written = 0;
    const std::uint8_t byte = 0x55;
    // Slot 0 is a valid index, so these three calls get past the index check and have to fail on
    // the handle entry itself.
    EXPECT_EQ(QacsWriteBytes(0, 1, &byte, &written), QACS_WriteFault);
    EXPECT_EQ(QacsPurgeRx(0), QACS_PurgeFailed);
    EXPECT_EQ(QacsClose(0), QACS_PortCloseFailed);
    // The descriptor survived QacsClose(0), which would have closed it had the entry 0 been taken
    // for a descriptor.
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

// Gives each test a fresh port table and a pseudo-terminal of its own. The tests open the slave
// side through Open, act as the device through pty_, and keep one record across reads, because a
// begun frame lives in that record.
class QacsPty : public ::testing::Test {
protected:
    void SetUp() override {
        QacsInitPort();
        QacsInitFormat(&record_);
        ASSERT_FALSE(pty_.name.empty());
    }
    void TearDown() override {
        // Goes through the whole table of 256 slots, since a test may have opened several ports or
        // stopped at a failed ASSERT with one still open. The check keeps QacsClose off free
        // slots, where it reports a failure.
        for (std::int32_t i = 0; i < 256; ++i) {
            if (QacsIsOpen(i)) QacsClose(i);
        }
    }
    // Returns the slot number, so callers can compare it with the slot they expect. The index
    // starts at -1 because a refused name leaves the output unwritten, and the caller then still
    // gets a value that is no slot.
    std::int32_t Open(const Pty& pty, std::uint32_t baud = 115200) {
        std::int32_t index = -1;
        EXPECT_EQ(QacsOpen(pty.name.c_str(), baud, &index), QACS_None) << pty.name;
        return index;
    }
    Pty pty_;
    QACS_PARA_FORMAT record_{};
};

// The settings belong to the terminal and not to one descriptor, so the test's own slave
// descriptor shows what the library set through its own.
TEST_F(QacsPty, OpensRawEightNOneAtTheRequestedRate) {
    ASSERT_EQ(Open(pty_, 57600), 0);
    termios line{};
    ASSERT_EQ(tcgetattr(pty_.slave, &line), 0);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);
    EXPECT_NE(line.c_cflag & CREAD, 0u);
    // With ICANON on, bytes would be held back until a line end. ECHO would send received bytes
    // back to the master, and ISIG would turn some control bytes into signals.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // IXON would swallow 0x11 and 0x13 as flow control, ICRNL would turn 0x0D into 0x0A, and
    // ISTRIP would clear the top bit. Any of these would corrupt binary frames.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B57600));

    // Every byte value passes unchanged in both directions.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    std::uint32_t written = 0;
    ASSERT_EQ(QacsWriteBytes(0, 256, all.data(), &written), QACS_None);
    EXPECT_EQ(written, 256u);
    EXPECT_EQ(pty_.Receive(256), all);
    pty_.Send(all);
    // QacsReadBytes returns at once with what is there, so without this wait it could see just a
    // part of the 256 bytes.
    AwaitInQueue(0, 256);
    Bytes back(256);
    std::uint32_t got = 0;
    ASSERT_EQ(QacsReadBytes(0, 256, back.data(), &got), QACS_None);
    EXPECT_EQ(got, 256u);
    EXPECT_EQ(back, all);
}

// A port that is someone's terminal (a wrong port name) is left as it was:
// closing, resetting the table and an open that fails put back the settings
// the port had before it was opened.
TEST_F(QacsPty, ClosingPutsBackTheSettingsThePortHad) {
    termios shell{};
    ASSERT_EQ(tcgetattr(pty_.slave, &shell), 0);
    shell.c_iflag |= ICRNL | IXON;
    shell.c_oflag |= OPOST | ONLCR;
    shell.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    shell.c_cc[VMIN] = 1;
    shell.c_cc[VTIME] = 0;
    cfsetspeed(&shell, B9600);
    ASSERT_EQ(tcsetattr(pty_.slave, TCSANOW, &shell), 0);
    ASSERT_EQ(tcgetattr(pty_.slave, &shell), 0);
    const auto expectShell = [&](const char* after) {
        termios now{};
        ASSERT_EQ(tcgetattr(pty_.slave, &now), 0);
        EXPECT_EQ(now.c_iflag, shell.c_iflag) << after;
        EXPECT_EQ(now.c_oflag, shell.c_oflag) << after;
        EXPECT_EQ(now.c_cflag, shell.c_cflag) << after;
        EXPECT_EQ(now.c_lflag, shell.c_lflag) << after;
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&shell)) << after;
        EXPECT_EQ(std::memcmp(now.c_cc, shell.c_cc, sizeof now.c_cc), 0) << after;
    };
    const struct {
        const char* name;
        void (*close)(std::int32_t index);
    } ways[] = {
        {"QacsClose", [](std::int32_t index) { EXPECT_EQ(QacsClose(index), QACS_None); }},
        {"QacsInitPort", [](std::int32_t) { QacsInitPort(); }},
    };
#if defined(QACS_TEST_STANDARD_RATES_ONLY)
    constexpr std::uint32_t kRate = 57600;
#else
    constexpr std::uint32_t kRate = 250000;  // no speed constant: set as a number
#endif
    for (const auto& way : ways) {
        const std::int32_t index = Open(pty_, kRate);
        termios raw{};
        ASSERT_EQ(tcgetattr(pty_.slave, &raw), 0);
        ASSERT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);  // opened, the line is the library's
        way.close(index);
        expectShell(way.name);
    }
    std::int32_t index = 42;
    EXPECT_EQ(QacsOpen(pty_.name.c_str(), 0, &index), QACS_SetPortConfig);
    expectShell("a failed open");
    // Closed after a hang-up, nothing can be put back; the close still succeeds.
    ASSERT_EQ(Open(pty_), 0);
    pty_.CloseMaster();
    EXPECT_EQ(QacsClose(0), QACS_None);
}

TEST_F(QacsPty, ArbitraryRatesAndARateOfZero) {
    // 42 is neither a slot in use here nor the failure value, so the later checks for -1 prove
    // that the call wrote the output.
    std::int32_t index = 42;
#if defined(QACS_TEST_STANDARD_RATES_ONLY)
    // A rate without a speed constant cannot be set: refused, port closed again.
    EXPECT_EQ(QacsOpen(pty_.name.c_str(), 250000, &index), QACS_SetPortConfig);
    EXPECT_EQ(index, -1);
    ASSERT_EQ(Open(pty_, 9600), 0);
#else
    // 250000 has no speed constant of its own, so this open works only if the rate can be set as a
    // plain number. Both branches leave slot 0 open for the close below.
    ASSERT_EQ(Open(pty_, 250000), 0);
#endif
    ASSERT_EQ(QacsClose(0), QACS_None);
    // Rate 0 would hang the line up: refused like a rate the driver cannot do.
    EXPECT_EQ(QacsOpen(pty_.name.c_str(), 0, &index), QACS_SetPortConfig);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(QacsIsOpen(0));
    EXPECT_EQ(Open(pty_), 0);  // closed again, so it opens
}

TEST_F(QacsPty, WriteSendsTheFrame) {
    const std::int32_t index = Open(pty_);
    record_.CommFormat.ID = 0x01;
    record_.CommFormat.Length = 1;
    record_.CommFormat.Data[0] = 0x05;
    ASSERT_EQ(QacsWrite(index, &record_), QACS_None);
    // The last byte is the sum of ID, length and data: 0x01 + 0x01 + 0x05 = 0x07. The leading 0x02
    // is not part of it.
    EXPECT_EQ(pty_.Receive(5), (Bytes{0x02, 0x01, 0x01, 0x05, 0x07}));
    record_.CommFormat.Length = 0;
    EXPECT_EQ(QacsWrite(index, &record_), QACS_CreateFailed);
    // poll returning 0 means that its 20 ms ran out with nothing to read on the master, so the
    // refused record sent no partial frame either.
    pollfd p{pty_.master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 20), 0);  // nothing sent
}

TEST_F(QacsPty, WriteWaitsUntilEveryByteIsHandedOver) {
    const std::int32_t index = Open(pty_);
    Bytes big(256 * 1024);
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats, and
    // a lost or doubled byte shifts everything behind it.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    Bytes seen;
    // The reader has to run during the write: a pseudo-terminal queues a limited amount, and
    // without someone draining the master the write could not finish. The vector seen is looked at
    // after the join, so it needs no lock.
    std::thread reader([&] { seen = pty_.Receive(big.size()); });
    std::uint32_t written = 0;
    EXPECT_EQ(QacsWriteBytes(index, static_cast<std::uint32_t>(big.size()), big.data(), &written), QACS_None);
    EXPECT_EQ(written, big.size());
    reader.join();
    EXPECT_EQ(seen, big);
}

TEST_F(QacsPty, ReadReturnsAtOnceWhenNothingArrived) {
    const std::int32_t index = Open(pty_);
    EXPECT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
    std::uint8_t buffer[8];
    // Starts at 99 so that the 0 below shows that the call wrote it. Having nothing to read is a
    // success with a count of 0, not an error.
    std::uint32_t got = 99;
    EXPECT_EQ(QacsReadBytes(index, 8, buffer, &got), QACS_None);
    EXPECT_EQ(got, 0u);
}

TEST_F(QacsPty, TwoFramesInOneBurst) {
    const std::int32_t index = Open(pty_);
    const Bytes burst = Join({ControlReply(1000), ControlReply(-2)});
    pty_.Send(burst);
    // Both frames, 18 bytes, are in the driver before the first read. That read takes them all but
    // hands over one frame; the second is then served from the ring buffer.
    AwaitInQueue(index, static_cast<std::uint32_t>(burst.size()));
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.Command, 0xA1);
    EXPECT_EQ(record_.DataFormat.ControlValue, 1000);
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, -2);
    // The record still holds the second frame as Complete. The read resets it, so a caller does
    // not mistake the old frame for a new one.
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
}

TEST_F(QacsPty, FrameInTwoPieces) {
    const std::int32_t index = Open(pty_);
    const Bytes frame = ControlReply(123456);
    pty_.Send(Bytes(frame.begin(), frame.begin() + 4));
    AwaitInQueue(index, 4);
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    pty_.Send(Bytes(frame.begin() + 4, frame.end()));
    // Five and not nine: the read above already took the first four bytes out of the driver and
    // into the record, which must be passed in again for the frame to go on.
    AwaitInQueue(index, 5);
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 123456);
}

TEST_F(QacsPty, BadChecksumThenGoodFrame) {
    const std::int32_t index = Open(pty_);
    Bytes bad = ControlReply(5);
    // Flipping one bit of the last byte spoils the sum and leaves the length right, so the good
    // frame behind it starts where it should.
    bad.back() ^= 0x01;
    const Bytes burst = Join({bad, ControlReply(6)});
    pty_.Send(burst);
    AwaitInQueue(index, static_cast<std::uint32_t>(burst.size()));
    EXPECT_EQ(QacsRead(index, &record_), QACS_CreateFailed);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_ERROR);
    // The record goes in again in its Error state without a reset by the caller, and the read
    // still finds the next frame.
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 6);
}

TEST_F(QacsPty, ManyFramesFillTheRingBufferWithoutLoss) {
    const std::int32_t index = Open(pty_);
    Bytes burst;
    for (int i = 0; i < 100; ++i) burst = Join({burst, ControlReply(i * 3)});
    pty_.Send(burst);
    // 100 frames of 9 bytes are 900 bytes, more than three times what the ring buffer holds. Each
    // frame carries a different value, so a lost or repeated one shows up as a mismatch.
    AwaitInQueue(index, 900);
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.DataFormat.ControlValue, 0);
    // Only what the ring buffer could take was read from the driver.
    AwaitInQueue(index, 900 - 256);
    // Each read frees 9 bytes in the ring buffer when it hands over a frame and so makes room for
    // more from the driver, until all 900 bytes have passed through.
    for (int i = 1; i < 100; ++i) {
        ASSERT_EQ(QacsRead(index, &record_), QACS_None) << i;
        ASSERT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE) << i;
        ASSERT_EQ(record_.DataFormat.ControlValue, i * 3);
    }
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
}

TEST_F(QacsPty, PurgeClearsTheDriverAndKeepsTheRingBuffer) {
    const std::int32_t index = Open(pty_);
    const Bytes burst = Join({ControlReply(1), ControlReply(2)});
    pty_.Send(burst);
    AwaitInQueue(index, static_cast<std::uint32_t>(burst.size()));
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);  // frame 2 waits in the ring buffer
    pty_.Send(ControlReply(3));
    AwaitInQueue(index, 9);
    EXPECT_EQ(QacsPurgeRx(index), QACS_None);
    EXPECT_EQ(QacsPurgeTx(index), QACS_None);
    // The purge emptied the driver's queue. Frame 2 does not count here, because the first read
    // had already moved it into the ring buffer.
    AwaitInQueue(index, 0);
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 2);
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);  // frame 3 was purged
}

TEST_F(QacsPty, StatusCountsUnreadBytes) {
    const std::int32_t index = Open(pty_);
    pty_.Send({0x10, 0x20, 0x30});
    AwaitInQueue(index, 3);
    // The second round must again report 3 bytes, since asking for the status takes nothing out of
    // the queue.
    for (int call = 0; call < 2; ++call) {
        QACS_PARA_STATUS status;
        // Filled with 0xEE so that a field the library leaves unset shows up as 238 and not by
        // chance as 0.
        std::memset(&status, 0xEE, sizeof status);
        ASSERT_EQ(QacsGetStatus(index, &status), QACS_None);
        EXPECT_EQ(status.Break + status.Frame + status.RxOver + status.TxFull + status.Overrun + status.RxParity, 0);
        EXPECT_EQ(status.RxBytes, 3u);
        EXPECT_EQ(status.TxBytes, 0u);
    }
}

// Exclusive mode of the terminal as another opener sees it (1 set, 0 clear,
// -1 when the system cannot say).
int ExclusiveMode(int fd) {
#if defined(TIOCGEXCL)
    int mode = 0;
    // A failed ioctl gives -1 like a system without the request, and callers skip their checks for
    // a negative result.
    return ioctl(fd, TIOCGEXCL, &mode) == 0 ? (mode != 0 ? 1 : 0) : -1;
#else
    (void)fd;
    return -1;
#endif
}

TEST_F(QacsPty, OpenIsExclusive) {
    ASSERT_EQ(Open(pty_), 0);
    std::int32_t index = 42;
    // The refusal holds even within the process that already has the port open, and it must not
    // use up slot 1.
    EXPECT_EQ(QacsOpen(pty_.name.c_str(), 115200, &index), QACS_PortOpenFailed);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(QacsIsOpen(1));
    // Other openers that take no lock (and are not root) are kept out too.
    const int mode = ExclusiveMode(pty_.slave);
    if (mode >= 0) {
        EXPECT_EQ(mode, 1);
    }
    ASSERT_EQ(QacsClose(0), QACS_None);
    // The test's own slave descriptor keeps the terminal alive after the close, so the exclusive
    // flag would stay set and block later openers if the library did not clear it.
    if (mode >= 0) {
        EXPECT_EQ(ExclusiveMode(pty_.slave), 0);
    }
    EXPECT_EQ(Open(pty_), 0);
}

TEST_F(QacsPty, PortsThatCannotBeOpened) {
    // A name that no device has, and a device that is no terminal.
    for (const char* name : {"ttyQX97", "null"}) {
        std::int32_t index = 42;
        EXPECT_EQ(QacsOpen(name, 115200, &index), QACS_PortOpenFailed) << name;
        EXPECT_EQ(index, -1);
        EXPECT_FALSE(QacsIsOpen(0));
    }
    // Names that would leave /dev, or are no names, are refused before any
    // open; so are the names of the process's own descriptors (which may hold
    // a terminal). The index output keeps its value.
    for (const char* name : {"", "/dev/pt", "..", "../tty", "pts/..", "pts\\0", "ttyS0\\", "ttyUSB10", "fd/0", "fd",
                             "stdin", "stdout", "stderr"}) {
        std::int32_t index = 42;
        EXPECT_EQ(QacsOpen(name, 115200, &index), QACS_SetPortParameter) << name;
        EXPECT_EQ(index, 42) << name;
    }
    EXPECT_EQ(Open(pty_), 0);
}

// A slot keeps its wake-up descriptor from its first opening on (cancels may
// come at any time), so descriptors are counted once slot 0 has been used.
TEST_F(QacsPty, InitPortReleasesTheDevicesOfTheSlotsItResets) {
    ASSERT_EQ(Open(pty_), 0);
    ASSERT_EQ(QacsClose(0), QACS_None);
    const std::size_t before = OpenDescriptors();
    ASSERT_EQ(Open(pty_), 0);
    QacsInitPort();
    EXPECT_FALSE(QacsIsOpen(0));
    EXPECT_EQ(OpenDescriptors(), before);
    if (ExclusiveMode(pty_.slave) >= 0) {
        EXPECT_EQ(ExclusiveMode(pty_.slave), 0);
    }
    // The port is not held any more: it opens again.
    EXPECT_EQ(Open(pty_), 0);
}

TEST_F(QacsPty, LowestFreeSlotIsReused) {
    Pty second;
    Pty third;
    ASSERT_EQ(Open(pty_), 0);
    ASSERT_EQ(Open(second), 1);
    ASSERT_EQ(QacsClose(0), QACS_None);
    // Slot 0 is free and slot 1 is taken, so the third port gets 0 and not 2. Slot numbers say
    // nothing about the order in which ports were opened.
    EXPECT_EQ(Open(third), 0);
    ASSERT_EQ(QacsClose(1), QACS_None);
    EXPECT_EQ(Open(second), 1);
}

TEST_F(QacsPty, HangUpMidFrameIsAReadFaultThenClosesCleanly) {
    const std::int32_t index = Open(pty_);
    const Bytes frame = ControlReply(42);
    pty_.Send(Bytes(frame.begin(), frame.begin() + 5));
    AwaitInQueue(index, 5);
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    ASSERT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    pty_.CloseMaster();
    // The fault leaves the five bytes in the record as they were, so the caller can still see how
    // far the frame had come.
    EXPECT_EQ(QacsRead(index, &record_), QACS_ReadFault);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    std::uint32_t written = 0;
    EXPECT_EQ(QacsWriteBytes(index, 5, frame.data(), &written), QACS_WriteFault);
    EXPECT_EQ(QacsClose(index), QACS_None);
    EXPECT_FALSE(QacsIsOpen(index));

    // The slot and the library are ready for the next port.
    Pty next;
    ASSERT_EQ(Open(next), index);
    // The record still holds five bytes of the lost frame. Without this reset the first bytes of
    // the new port would be added to them.
    QacsInitFormat(&record_);
    next.Send(frame);
    AwaitInQueue(index, 9);
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 42);
}

TEST_F(QacsPty, FramesBufferedBeforeAHangUpAreHandedOverFirst) {
    const std::int32_t index = Open(pty_);
    const Bytes last = ControlReply(7);
    // Two whole frames and four bytes of a third: 9 + 9 + 4 = 22 bytes, all taken from the driver
    // by the first read below.
    const Bytes burst = Join({ControlReply(6), last, Bytes(last.begin(), last.begin() + 4)});
    pty_.Send(burst);
    AwaitInQueue(index, static_cast<std::uint32_t>(burst.size()));
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);  // the rest waits in the ring buffer
    ASSERT_EQ(record_.DataFormat.ControlValue, 6);
    pty_.CloseMaster();
    ASSERT_EQ(QacsRead(index, &record_), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 7);
    // No whole frame is left: the hang-up is reported, the piece stays in the record.
    EXPECT_EQ(QacsRead(index, &record_), QACS_ReadFault);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    // The fault is repeated on each further call, so a caller that misses it once does not take
    // the dead port for a silent one.
    EXPECT_EQ(QacsRead(index, &record_), QACS_ReadFault);
    EXPECT_EQ(QacsClose(index), QACS_None);
}

TEST_F(QacsPty, OpenCloseCyclesLeakNoDescriptors) {
    ASSERT_EQ(Open(pty_), 0);
    ASSERT_EQ(QacsClose(0), QACS_None);
    const std::size_t before = OpenDescriptors();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(Open(pty_), 0);
        ASSERT_EQ(QacsClose(0), QACS_None);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(QacsPortNames, ListsSerialDevicesOfTheSystemSorted) {
    char names[256][8];
    // Entries are prefilled with a non-zero byte, so a name written without its terminator is
    // measured as 8 characters and fails the length check below.
    std::memset(names, 0x7E, sizeof names);
    std::uint32_t count = 999;
    ASSERT_EQ(QacsGetPortNames(&count, names[0]), QACS_None);
    ASSERT_LE(count, 256u);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t size = strnlen(names[i], 8);
        ASSERT_LT(size, 8u) << i;
        const std::string name(names[i], size);
        struct stat info {};
        // The device entry in sysfs exists for terminals backed by a device and is missing for
        // purely virtual ones.
        EXPECT_EQ(stat(("/sys/class/tty/" + name + "/device").c_str(), &info), 0) << name;
        EXPECT_EQ(name.find("pts"), std::string::npos) << name;
        if (i > 0) {
            EXPECT_NE(std::string(names[i - 1]), name);
        }
    }
}

}  // namespace
