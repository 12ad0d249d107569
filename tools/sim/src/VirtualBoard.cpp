// The virtual board on a pseudo-terminal: a BoardModel served by a thread
// that polls the line, feeds it what arrives and writes what it queues.
#include "modelq/sim/VirtualBoard.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace modelq::sim {
namespace {
using Clock = BoardModel::Clock;
}  // namespace

// Packs the parts with the first one highest, so "1.3.0" becomes 0x010300. On failure it returns
// false and leaves *version as it was.
bool ParseVersion(const std::string& text, std::uint32_t* version) {
    // Three decimal parts of 0 to 255 between two dots, nothing else.
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    std::uint32_t value = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0 && (at == end || *at++ != '.')) return false;
        std::uint8_t number = 0;
        // The 8-bit target makes from_chars report 256 as out of range. An empty part or a sign
        // fails here too, while leading zeros pass.
        const auto [stop, error] = std::from_chars(at, end, number);
        if (error != std::errc()) return false;
        at = stop;
        value = (value << 8) | number;
    }
    if (at != end) return false;
    *version = value;
    return true;
}

// The mutex guards the board, which both the thread and the public methods use. The descriptors
// need no lock in Run: Start sets them before the thread exists and Stop closes them after joining
// it.
struct VirtualBoard::Impl {
    explicit Impl(BoardOptions options) : board(std::move(options), Clock::now()) {}

    BoardModel board;
    mutable std::mutex mutex;
    int master = -1;
    int slave = -1;  // held open so the line stays up between clients
    int wake[2] = {-1, -1};
    std::string device;
    std::thread thread;
    std::atomic<bool> running{false};

    // Needs the mutex held. A short write removes only the bytes taken: with 300 queued and 200
    // accepted, the last 100 stay at the front for a later pass.
    void Flush() {
        std::vector<std::uint8_t>& out = board.Output();
        while (!out.empty()) {
            const ssize_t n = ::write(master, out.data(), out.size());
            if (n <= 0) return;  // EAGAIN: the reader is behind; poll for POLLOUT
            out.erase(out.begin(), out.begin() + n);
        }
    }

    void Run() {
        std::uint8_t buffer[512];
        while (running.load()) {
            int timeout;
            bool wantOut;
            {
                // Held only for these two questions and released before poll, so callers of the
                // public methods don't wait out the timeout.
                std::lock_guard<std::mutex> lock(mutex);
                timeout = board.PollTimeoutMs(Clock::now());
                wantOut = !board.Output().empty();
            }
            // POLLOUT is asked for only while output is queued; an idle line is nearly always
            // writable, and poll would then return at once in a busy loop.
            pollfd fds[2] = {{master, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0}, {wake[0], POLLIN, 0}};
            const int n = ::poll(fds, 2, timeout);
            if (n < 0 && errno != EINTR) break;
            // The byte from Stop is left unread, since the pipe is closed right after the join.
            if (fds[1].revents & POLLIN) break;
            std::lock_guard<std::mutex> lock(mutex);
            if (fds[0].revents & POLLIN) {
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                const auto now = Clock::now();
                if (got > 0) board.Receive(buffer, static_cast<std::size_t>(got), now);
            }
            // Runs on every pass, whether poll saw input, timed out or was interrupted. Flush
            // comes last so that whatever this pass queued goes out without another poll.
            board.Tick(Clock::now());
            Flush();
        }
    }
};

VirtualBoard::VirtualBoard(BoardOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

VirtualBoard::~VirtualBoard() { Stop(); }

// Does nothing if already running. Each failure goes through Stop, which closes whatever was
// opened so far, and then throws. Start and Stop take no lock themselves, so calls to them must
// not overlap.
void VirtualBoard::Start() {
    Impl& d = *impl_;
    if (d.running) return;
    d.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (d.master < 0 || ::grantpt(d.master) != 0 || ::unlockpt(d.master) != 0) {
        Stop();
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(d.master, name, sizeof name) != 0) {
        Stop();
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    d.device = name;
    // Hold the line open and raw: no echo, no line editing, no output processing.
    d.slave = ::open(name, O_RDWR | O_NOCTTY);
    termios tio{};
    if (d.slave < 0 || ::tcgetattr(d.slave, &tio) != 0) {
        Stop();
        throw std::runtime_error("cannot open " + d.device);
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(d.slave, TCSANOW, &tio);
    ::fcntl(d.master, F_SETFL, ::fcntl(d.master, F_GETFL) | O_NONBLOCK);
    if (::pipe(d.wake) != 0) {
        Stop();
        throw std::runtime_error("cannot create a pipe");
    }
    // Programs that the board's process starts must not hold the line open
    // (a board that goes away would then not hang up).
    for (const int fd : {d.master, d.slave, d.wake[0], d.wake[1]}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Set before the thread is created, because Run would return at once if it saw false.
    d.running = true;
    d.thread = std::thread([&d] { d.Run(); });
}

// Also cleans up after a Start that failed halfway, and may be called repeatedly.
void VirtualBoard::Stop() {
    Impl& d = *impl_;
    // Tests the thread rather than the flag, since Run can leave its loop by itself and a thread
    // that has ended must still be joined.
    if (d.thread.joinable()) {
        // The flag alone would not interrupt a poll that is waiting; the byte written to the pipe
        // does.
        d.running = false;
        const char c = 1;
        (void)!::write(d.wake[1], &c, 1);
        d.thread.join();
    }
    d.running = false;
    // Only after the join, so the thread never polls a closed descriptor. The -1 keeps a second
    // Stop from closing a number that has since been reused.
    for (int* fd : {&d.master, &d.slave, &d.wake[0], &d.wake[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Empty before the first Start, and kept after Stop.
std::string VirtualBoard::DevicePath() const { return impl_->device; }

std::string VirtualBoard::PortName() const {
    const std::string& dev = impl_->device;
    // Searching from position 0 tests the prefix only: "/dev/pts/3" gives "pts/3", and other paths
    // come back whole.
    return dev.rfind("/dev/", 0) == 0 ? dev.substr(5) : dev;
}

BoardCounters VirtualBoard::Counters() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->board.Counters();
}

// The lock lets the change fall between passes of Run, not between its Receive, Tick and Flush.
void VirtualBoard::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->board.SetSilent(silent);
}

void VirtualBoard::SetForcedError(int code) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->board.SetForcedError(code);
}

std::uint8_t VirtualBoard::Mode() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->board.Mode();
}

std::uint8_t VirtualBoard::LastError() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->board.LastError();
}

}  // namespace modelq::sim
