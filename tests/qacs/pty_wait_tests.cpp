// Waiting for a frame over real pseudo-terminals: arrivals that end the wait,
// time-outs that hold (also while bytes or signals keep coming), hang-ups,
// cancels from another thread and from a signal handler, waits on several
// ports at once, and the system's reason for a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pty_support.hpp"
#include "qacs.h"
#include "wire_frames.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ptytest::Bytes;
using ptytest::Pty;
using wire::ControlReply;
using wire::Join;

// Milliseconds since `start`.
long long Since(Clock::time_point start) {
    // The cast cuts off fractions, so 199.9 ms counts as 199 and a lower bound of 200 fails for
    // any wait that ended even slightly early.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Generous bound for "at once" and "soon after": the machine may be loaded.
constexpr long long kPromptMs = 1000;

// Opens one port per test and times the waits on it. The pseudo-terminal is a member, so it exists
// before SetUp and outlives TearDown, and the library lets go of the port before the master side
// goes away.
class QacsWait : public ::testing::Test {
protected:
    void SetUp() override {
        QacsInitPort();
        QacsInitFormat(&record_);
        ASSERT_FALSE(pty_.name.empty());
        ASSERT_EQ(QacsOpen(pty_.name.c_str(), 115200, &index_), QACS_None);
    }
    // QacsInitPort closes whatever the table still holds, so this also covers tests that closed
    // and reopened their port or stopped early.
    void TearDown() override { QacsInitPort(); }

    // QacsWaitRead, timed.
    std::int32_t Wait(std::uint32_t timeoutMs, long long* tookMs) {
        // The clock starts before the call and is read after it, so the measured time is at least
        // as long as the wait itself.
        const auto start = Clock::now();
        const std::int32_t result = QacsWaitRead(index_, &record_, timeoutMs);
        *tookMs = Since(start);
        return result;
    }

    Pty pty_;
    std::int32_t index_ = -1;
    QACS_PARA_FORMAT record_{};
};

TEST_F(QacsWait, FrameArrivingInPiecesEndsTheWaitAtOnce) {
    const Bytes frame = ControlReply(4321);
    // The nine bytes come as three after about 50 ms and six after about 100 ms, and the first
    // piece alone must not end the wait. Checks between starting and joining a thread use EXPECT
    // here, since an ASSERT would leave the function with a joinable thread, which ends the
    // process.
    std::thread board([&] {
        std::this_thread::sleep_for(50ms);
        pty_.Send(Bytes(frame.begin(), frame.begin() + 3));
        std::this_thread::sleep_for(50ms);
        pty_.Send(Bytes(frame.begin() + 3, frame.end()));
    });
    long long took = 0;
    EXPECT_EQ(Wait(10000, &took), QACS_None);
    board.join();
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 4321);
    EXPECT_GE(took, 50);  // it waited (the other thread's 100 ms began first)
    EXPECT_LT(took, 100 + kPromptMs);
}

TEST_F(QacsWait, SilentBoardTimesOutKeepingTheBegunFrame) {
    long long took = 0;
    EXPECT_EQ(Wait(200, &took), QACS_None);
    // A time-out is no error: the result is QACS_None, and the State tells the caller that no
    // frame came.
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
    EXPECT_GE(took, 200);
    EXPECT_LT(took, 200 + kPromptMs);

    const Bytes frame = ControlReply(-9);
    pty_.Send(Bytes(frame.begin(), frame.begin() + 5));
    // Five bytes are there from the start or soon after, yet the wait runs its full 100 ms,
    // because a begun frame does not count as an arrival.
    EXPECT_EQ(Wait(100, &took), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    EXPECT_GE(took, 100);
    pty_.Send(Bytes(frame.begin() + 5, frame.end()));
    // The record carries the five bytes over from the wait that timed out, and the four new ones
    // complete the frame.
    EXPECT_EQ(Wait(5000, &took), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, -9);
}

TEST_F(QacsWait, BytesThatCompleteNoFrameDoNotRestartTheTimeOut) {
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        // Bytes outside any frame, and a frame that never ends.
        while (!stop) {
            // Each byte wakes the wait without finishing a frame, about thirty times in 300 ms. If
            // every wake-up started the time-out again, the wait would not end while the noise
            // goes on.
            pty_.Send({0x00});
            std::this_thread::sleep_for(10ms);
        }
    });
    long long took = 0;
    EXPECT_EQ(Wait(300, &took), QACS_None);
    // 0x00 does not start a frame, so the noise is dropped and the record stays empty.
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 300 + kPromptMs);
    stop = true;
    noise.join();
}

TEST_F(QacsWait, ZeroTimeOutReturnsAtOnceLikeRead) {
    long long took = 0;
    EXPECT_EQ(Wait(0, &took), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
    EXPECT_LT(took, kPromptMs);
    pty_.Send(ControlReply(5));
    // A wait of zero takes what has already arrived and no more, so the nine bytes must be in the
    // driver before the call.
    ptytest::AwaitInQueue(index_, 9);
    EXPECT_EQ(Wait(0, &took), QACS_None);
    EXPECT_EQ(record_.DataFormat.ControlValue, 5);
}

TEST_F(QacsWait, HangUpMidRequestEndsTheWaitAtOnce) {
    const Bytes frame = ControlReply(1);
    pty_.Send(Bytes(frame.begin(), frame.begin() + 4));
    // The hang-up comes while the main thread is inside the wait, so it has to wake the wait and
    // not just be noticed when the 10 s run out.
    std::thread board([&] {
        std::this_thread::sleep_for(100ms);
        pty_.CloseMaster();
    });
    long long took = 0;
    EXPECT_EQ(Wait(10000, &took), QACS_ReadFault);
    board.join();
    EXPECT_LT(took, 100 + kPromptMs);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);
    // The result code is the same for every kind of read failure; the system error tells this one
    // apart as an I/O error.
    EXPECT_EQ(QacsLastSystemError(), EIO);
    // The hang-up is a lasting state and not an event that the first wait used up, so a second
    // wait fails at once as well.
    EXPECT_EQ(Wait(10000, &took), QACS_ReadFault);
    EXPECT_LT(took, kPromptMs);
}

TEST_F(QacsWait, FramesBufferedBeforeAHangUpComeFirst) {
    const Bytes burst = Join({ControlReply(6), ControlReply(7)});
    pty_.Send(burst);
    ptytest::AwaitInQueue(index_, static_cast<std::uint32_t>(burst.size()));
    long long took = 0;
    ASSERT_EQ(Wait(1000, &took), QACS_None);  // the second frame waits in the ring buffer
    ASSERT_EQ(record_.DataFormat.ControlValue, 6);
    pty_.CloseMaster();
    // The frame in the ring buffer is looked for before the port is waited on, so the hang-up does
    // not hide it. The next call finds no frame left and reports the fault.
    ASSERT_EQ(Wait(1000, &took), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 7);
    EXPECT_EQ(Wait(1000, &took), QACS_ReadFault);
    EXPECT_LT(took, kPromptMs);
}

TEST_F(QacsWait, CancelFromAnotherThreadWakesTheWait) {
    const Bytes frame = ControlReply(3);
    pty_.Send(Bytes(frame.begin(), frame.begin() + 4));
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(QacsCancelWait(index_), QACS_None);
    });
    long long took = 0;
    // A cancelled wait returns the same code as one that timed out. Here the short time is what
    // tells the two apart.
    EXPECT_EQ(Wait(10000, &took), QACS_None);
    canceller.join();
    EXPECT_GE(took, 50);  // it waited (the other thread's 100 ms began first)
    EXPECT_LT(took, 100 + kPromptMs);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_INCOMPLETE);  // the frame so far

    // Consumed: the next wait waits again, and completes the frame.
    pty_.Send(Bytes(frame.begin() + 4, frame.end()));
    EXPECT_EQ(Wait(5000, &took), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
}

TEST_F(QacsWait, CancelWithoutAWaitIsLatchedForTheNextWaitOnly) {
    long long took = 0;
    // Latched twice, consumed once.
    ASSERT_EQ(QacsCancelWait(index_), QACS_None);
    // The latch is a flag and not a counter: the first wait below uses up both cancels, and the
    // second one runs its full 150 ms.
    ASSERT_EQ(QacsCancelWait(index_), QACS_None);
    EXPECT_EQ(Wait(10000, &took), QACS_None);
    EXPECT_LT(took, kPromptMs);
    EXPECT_EQ(Wait(150, &took), QACS_None);
    EXPECT_GE(took, 150);

    // A call that does not come to wait leaves the cancel latched.
    ASSERT_EQ(QacsCancelWait(index_), QACS_None);
    pty_.Send(ControlReply(8));
    // With the frame already in the driver the next call has no need to wait, so it neither looks
    // at the cancel nor uses it up. The call after that finds nothing to read and ends on the
    // latched cancel.
    ptytest::AwaitInQueue(index_, 9);
    EXPECT_EQ(Wait(10000, &took), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_COMPLETE);
    EXPECT_EQ(record_.DataFormat.ControlValue, 8);
    EXPECT_EQ(Wait(10000, &took), QACS_None);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
    EXPECT_LT(took, kPromptMs);

    // Cleared: the wait waits its time.
    ASSERT_EQ(QacsCancelWait(index_), QACS_None);
    ASSERT_EQ(QacsClearCancel(index_), QACS_None);
    EXPECT_EQ(Wait(150, &took), QACS_None);
    EXPECT_GE(took, 150);

    // A port opened again starts without one.
    ASSERT_EQ(QacsCancelWait(index_), QACS_None);
    ASSERT_EQ(QacsClose(index_), QACS_None);
    // The new open drops the cancel that was latched before the close. Otherwise a leftover from
    // the previous user of the slot would cut short the first wait on the new port.
    ASSERT_EQ(QacsOpen(pty_.name.c_str(), 115200, &index_), QACS_None);
    EXPECT_EQ(Wait(150, &took), QACS_None);
    EXPECT_GE(took, 150);
}

TEST_F(QacsWait, CancelAndClearOnBadOrFreeSlots) {
    EXPECT_EQ(QacsCancelWait(-1), QACS_PortIndexInvalid);
    EXPECT_EQ(QacsCancelWait(256), QACS_PortIndexInvalid);
    EXPECT_EQ(QacsClearCancel(256), QACS_PortIndexInvalid);
    // The slot behind the open one is a valid number without a port. It gives a read fault, while
    // a number outside 0 to 255 gives an invalid index.
    EXPECT_EQ(QacsCancelWait(index_ + 1), QACS_ReadFault);
    EXPECT_EQ(QacsClearCancel(index_ + 1), QACS_ReadFault);
    // A wait on a free slot fails on the handle instead of sleeping out its time.
    EXPECT_EQ(QacsWaitRead(index_ + 1, &record_, 0), QACS_None);
    const auto start = Clock::now();
    EXPECT_EQ(QacsWaitRead(index_ + 1, &record_, 10000), QACS_ReadFault);
    EXPECT_LT(Since(start), kPromptMs);
    EXPECT_EQ(QacsLastSystemError(), EBADF);
    EXPECT_EQ(QacsWaitRead(index_, nullptr, 100), QACS_CreateFailed);
    // Even a call refused for its index first resets a Complete record to Empty, so the caller
    // cannot take the old frame for a new one.
    record_.CommFormat.State = QFMT_STATE_COMPLETE;
    EXPECT_EQ(QacsWaitRead(300, &record_, 100), QACS_PortIndexInvalid);
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
}

// ---------------------------------------------------------------- signals

std::atomic<std::int32_t> g_signalIndex{-1};

// A handler receives nothing but the signal number, so the slot comes in through an atomic global.
// Keep the body to this one call: allocation, locks and stream output are not allowed in a signal
// handler. While the global is -1, the call is refused as an invalid index.
extern "C" void CancelOnSignal(int) { QacsCancelWait(g_signalIndex.load()); }
// An empty handler is not the same as ignoring the signal: it replaces the default action, which
// would end the process, and still interrupts a blocking system call.
extern "C" void IgnoreSignal(int) {}

// Installs a SIGUSR1 handler without SA_RESTART for the test's lifetime.
class SignalHandler {
public:
    explicit SignalHandler(void (*handler)(int)) {
        struct sigaction action {};
        // The flags stay zero from the initialisation above, so a blocking call that the signal
        // interrupts returns with EINTR and is not restarted by the system. The library has to
        // deal with that itself.
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous_);
    }
    // Puts the earlier action back, so any thread that still sends SIGUSR1 must be joined before
    // this object goes away. Under the default action a late signal would end the process.
    ~SignalHandler() { sigaction(SIGUSR1, &previous_, nullptr); }

private:
    struct sigaction previous_ {};
};

TEST_F(QacsWait, SignalsNeitherEndNorStretchTheWait) {
    SignalHandler handler(IgnoreSignal);
    // Taken in the thread that will wait, because pthread_kill aims at one thread. A signal sent
    // to the whole process could be delivered to the sender instead.
    const pthread_t waiter = pthread_self();
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            pthread_kill(waiter, SIGUSR1);
            std::this_thread::sleep_for(5ms);
        }
    });
    long long took = 0;
    // About sixty signals interrupt the wait. After each one it has to go on with the time that is
    // left: returning would break the lower bound below, and starting over would break the upper
    // one.
    EXPECT_EQ(Wait(300, &took), QACS_None);
    stop = true;
    sender.join();
    EXPECT_EQ(record_.CommFormat.State, QFMT_STATE_EMPTY);
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 300 + kPromptMs);
}

TEST_F(QacsWait, CancelFromASignalHandler) {
    SignalHandler handler(CancelOnSignal);
    // Set before the sender starts, so the handler finds the right slot whenever the signal comes.
    g_signalIndex = index_;
    const pthread_t waiter = pthread_self();
    std::thread sender([&] {
        std::this_thread::sleep_for(100ms);
        pthread_kill(waiter, SIGUSR1);
    });
    long long took = 0;
    EXPECT_EQ(Wait(10000, &took), QACS_None);
    sender.join();
    EXPECT_GE(took, 50);  // it waited (the other thread's 100 ms began first)
    EXPECT_LT(took, 100 + kPromptMs);
    g_signalIndex = -1;
}

// ---------------------------------------------------------------- several ports

TEST(QacsWaitPorts, SeveralThreadsWaitOnTheirOwnPortsAtOnce) {
    // There is no fixture here, so the test prepares the table itself. The matching call at the
    // end closes the four ports while their pseudo-terminals still exist.
    QacsInitPort();
    constexpr int kPorts = 4;
    Pty ptys[kPorts];
    std::int32_t indexes[kPorts];
    for (int i = 0; i < kPorts; ++i) {
        ASSERT_EQ(QacsOpen(ptys[i].name.c_str(), 115200, &indexes[i]), QACS_None);
    }
    std::int32_t results[kPorts];
    std::int32_t values[kPorts];
    std::vector<std::thread> waiters;
    for (int i = 0; i < kPorts; ++i) {
        // The loop variable is captured by value, since it has moved on by the time the thread
        // runs. Each thread writes just its own array elements, which are read after all joins, so
        // no lock is needed.
        waiters.emplace_back([&, i] {
            QACS_PARA_FORMAT record;
            QacsInitFormat(&record);
            results[i] = QacsWaitRead(indexes[i], &record, 10000);
            // -1 marks a wait that brought no complete frame and cannot be mistaken for an answer,
            // which lies between 100 and 103.
            values[i] = record.CommFormat.State == QFMT_STATE_COMPLETE ? record.DataFormat.ControlValue : -1;
        });
    }
    // The boards answer in reverse order, each after the one before.
    for (int i = kPorts - 1; i >= 0; --i) {
        // Port 3 gets its answer after about 20 ms and port 0 after about 80 ms, so the first port
        // opened waits longest and must not hold up the others.
        std::this_thread::sleep_for(20ms);
        ptys[i].Send(ControlReply(100 + i));
    }
    for (std::thread& t : waiters) t.join();
    for (int i = 0; i < kPorts; ++i) {
        EXPECT_EQ(results[i], QACS_None) << i;
        EXPECT_EQ(values[i], 100 + i) << i;
    }
    QacsInitPort();
}

// ---------------------------------------------------------------- system errors

TEST(QacsSystemError, TellsMissingBusyAndRefusedPortsApart) {
    QacsInitPort();
    Pty pty;
    std::int32_t index = -1;
    // This open and the next fail with the same result code. The system error tells a device that
    // does not exist from one that is no terminal.
    EXPECT_EQ(QacsOpen("ttyQX97", 115200, &index), QACS_PortOpenFailed);
    EXPECT_EQ(QacsLastSystemError(), ENOENT);
    EXPECT_EQ(QacsOpen("null", 115200, &index), QACS_PortOpenFailed);
    EXPECT_EQ(QacsLastSystemError(), ENOTTY);

    ASSERT_EQ(QacsOpen(pty.name.c_str(), 115200, &index), QACS_None);
    EXPECT_EQ(QacsLastSystemError(), 0);
    std::int32_t second = -1;
    EXPECT_EQ(QacsOpen(pty.name.c_str(), 115200, &second), QACS_PortOpenFailed);
    EXPECT_EQ(QacsLastSystemError(), EBUSY);

    // Kept per thread: another thread's calls neither see nor change it.
    std::int32_t seen = -1;
    // The new thread starts with 0 although this one holds EBUSY, and its own failed open then
    // sets a reason that must not show up here.
    std::thread other([&] {
        seen = QacsLastSystemError();
        QacsOpen("ttyQX97", 115200, &second);
    });
    other.join();
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(QacsLastSystemError(), EBUSY);
    // A call that fails without a system reason, and one that succeeds, clear it.
    EXPECT_EQ(QacsOpen("../x", 115200, &second), QACS_SetPortParameter);
    EXPECT_EQ(QacsLastSystemError(), 0);
    EXPECT_EQ(QacsClose(index), QACS_None);

    // No permission: as an unprivileged user (a child process drops root).
    const std::string path = "/dev/" + pty.name;
    // Permission bits do not stop root, so as root the child changes its user instead. Otherwise
    // mode 0 takes the permission away from the owner too.
    const bool root = geteuid() == 0;
    if (!root) {
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. Exit
        // code 2 means that dropping the rights failed, 1 that the library gave a wrong answer,
        // and 0 that it passed.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        // The child inherits a copy of the table and prepares it afresh before opening.
        QacsInitPort();
        std::int32_t slot = -1;
        const bool refused = QacsOpen(pty.name.c_str(), 115200, &slot) == QACS_PortOpenFailed;
        // _exit skips the exit handlers and buffered output that the child shares in copy with the
        // test program, which would otherwise run or be printed twice.
        _exit(refused && QacsLastSystemError() == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The mode is put back after the child has ended, since the child depends on the device being
    // closed to it.
    if (!root) chmod(path.c_str(), 0620);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
