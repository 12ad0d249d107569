// Many boards from one process: ModeGet round trips against virtual boards
// (modelq-sim, one process each, on pseudo-terminals), 1, 4, 16 and 64 of
// them, four ways on the same lines in the same run:
//
//   raw     one thread per board: write(2) the request frame, poll(2) and
//           read(2) until the reply is in, on the port opened by hand
//   Board   one thread per board: Board::ReadMode()
//   qacs    one thread for all: QacsWrite to every board, then
//           QacsWaitRead on each in turn
//   Start   one thread for all: Board::Start on every board, WaitAll, Get
//
// Each way runs SECONDS (3) per repetition, REPEATS (3) repetitions, in an
// order that turns round each repetition. Printed per number of boards: the
// round trips per second of each way, the ratio of Board to raw and of
// Start to qacs, and the CPU time of this process per round trip (the
// boards' processes not counted). Every reply's ID and mode is checked; a
// wrong one ends the program with exit 1.
//
//     client_many_boards_bench [--short] [--boards N] [SECONDS [REPEATS]]
//
// --short: 0.2 s, one repetition (what the test suite runs, to keep the
// program working; its figures mean little on a loaded machine).
// --boards N: that number of boards only (1 to 64), for a profile.
#include "process_cpu.hpp"

#include <modelq/Board.hpp>

#include <qacs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kModeGet = 0x06;
constexpr std::uint8_t kConfigMode = 2;  // the virtual board starts in Config mode

// The virtual boards started so far, ended by Fail too, so that a failed run
// leaves no process behind.
std::vector<pid_t> gSimPids;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "client_many_boards_bench: %s\n", what);
    for (const pid_t pid : gSimPids) kill(pid, SIGTERM);
    std::exit(1);
}


// modelq-sim in a process of its own; the first line it prints is its port.
class Sim {
public:
    Sim() {
        int out[2];
        if (pipe(out) != 0) Fail("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string path = MODELQ_SIM_PATH;
        char* argv[] = {path.data(), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ) != 0) Fail("cannot start modelq-sim");
        gSimPids.push_back(pid_);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') port_ += c;
        close(out[0]);
        if (port_.empty()) Fail("modelq-sim named no port");
    }
    ~Sim() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;
    const std::string& Port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::string port_;
};

struct Figure {
    double roundTrips = 0;
    double seconds = 0;
    double cpu = 0;
    void Add(const Figure& f) {
        roundTrips += f.roundTrips;
        seconds += f.seconds;
        cpu += f.cpu;
    }
    double Rate() const { return seconds > 0 ? roundTrips / seconds : 0; }
    double CpuUs() const { return roundTrips > 0 ? cpu / roundTrips * 1e6 : 0; }
};

// Runs `work(i, stop)` on `threads` threads from one start for `seconds`;
// each returns its round trips.
template <typename Work>
Figure Threads(std::size_t threads, double seconds, Work work) {
    std::atomic<bool> go{false}, stop{false};
    std::atomic<std::uint64_t> total{0};
    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            total += work(i, stop);
        });
    const double cpu0 = bench::ProcessCpuSeconds();
    const auto t0 = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : pool) t.join();
    const auto t1 = Clock::now();
    return {static_cast<double>(total.load()), std::chrono::duration<double>(t1 - t0).count(), bench::ProcessCpuSeconds() - cpu0};
}

// One thread for all boards: `round()` makes one round trip on each.
template <typename Round>
Figure OneThread(std::size_t boards, double seconds, Round round) {
    const double cpu0 = bench::ProcessCpuSeconds();
    const auto t0 = Clock::now();
    const auto until = t0 + std::chrono::duration<double>(seconds);
    std::uint64_t rounds = 0;
    while (Clock::now() < until) {
        round();
        ++rounds;
    }
    const auto t1 = Clock::now();
    return {static_cast<double>(rounds * boards), std::chrono::duration<double>(t1 - t0).count(),
            bench::ProcessCpuSeconds() - cpu0};
}

std::uint8_t NextId(std::uint8_t id) { return static_cast<std::uint8_t>(id % 255 + 1); }

Figure Raw(const std::vector<Sim>& sims, std::size_t n, double seconds) {
    std::vector<int> fds;
    for (std::size_t i = 0; i < n; ++i) {
        const int fd = open(("/dev/" + sims[i].Port()).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) Fail("cannot open a board's port");
        termios line{};
        tcgetattr(fd, &line);
        cfmakeraw(&line);
        tcsetattr(fd, TCSANOW, &line);
        tcflush(fd, TCIOFLUSH);
        fds.push_back(fd);
    }
    const Figure f = Threads(n, seconds, [&](std::size_t i, const std::atomic<bool>& stop) {
        const int fd = fds[i];
        std::uint64_t count = 0;
        for (std::uint8_t id = 1; !stop.load(std::memory_order_relaxed); id = NextId(id)) {
            const std::uint8_t request[] = {0x02, id, 0x01, kModeGet, static_cast<std::uint8_t>(id + 1 + kModeGet)};
            if (write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request)) Fail("raw write");
            // The reply is the frame 02 ID 02 86 MODE SUM; bytes around it (a
            // late reply to an earlier way's request) are passed over.
            std::uint8_t line[64];
            std::size_t got = 0;
            const std::uint8_t* reply = nullptr;
            while (reply == nullptr) {
                if (got == sizeof line) {  // keep the bytes that may begin the reply
                    std::memmove(line, line + got - 5, 5);
                    got = 5;
                }
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 1000) != 1) Fail("raw: no reply");
                const ssize_t r = read(fd, line + got, sizeof line - got);
                if (r > 0) got += static_cast<std::size_t>(r);
                for (std::size_t k = 0; k + 6 <= got && reply == nullptr; ++k)
                    if (line[k] == 0x02 && line[k + 1] == id && line[k + 2] == 0x02 && line[k + 3] == (kModeGet | 0x80))
                        reply = line + k;
            }
            if (reply[4] != kConfigMode) Fail("raw: wrong reply");
            ++count;
        }
        return count;
    });
    for (int fd : fds) close(fd);
    return f;
}

std::vector<modelq::Board> Boards(const std::vector<Sim>& sims, std::size_t n) {
    std::vector<modelq::Board> boards;
    for (std::size_t i = 0; i < n; ++i)
        boards.emplace_back(modelq::BoardOptions{.port = sims[i].Port(), .timeout = std::chrono::seconds(1)});
    return boards;
}

Figure BoardThreads(const std::vector<Sim>& sims, std::size_t n, double seconds) {
    std::vector<modelq::Board> boards = Boards(sims, n);
    return Threads(n, seconds, [&](std::size_t i, const std::atomic<bool>& stop) {
        std::uint64_t count = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (boards[i].ReadMode() != modelq::Mode::Config) Fail("Board: wrong mode");
            ++count;
        }
        return count;
    });
}

Figure QacsOneThread(const std::vector<Sim>& sims, std::size_t n, double seconds) {
    std::vector<std::int32_t> slots(n, -1);
    for (std::size_t i = 0; i < n; ++i)
        if (QacsOpen(sims[i].Port().c_str(), 115200, &slots[i]) != QACS_None) Fail("QacsOpen");
    std::vector<QACS_PARA_FORMAT> rx(n);
    for (QACS_PARA_FORMAT& r : rx) QacsInitFormat(&r);
    std::uint8_t id = 1;
    const Figure f = OneThread(n, seconds, [&] {
        for (std::size_t i = 0; i < n; ++i) {
            QACS_PARA_FORMAT w;
            QacsInitFormat(&w);
            w.CommFormat.ID = id;
            w.DataFormat.Command = kModeGet;
            if (QacsWrite(slots[i], &w) != QACS_None) Fail("QacsWrite");
        }
        for (std::size_t i = 0; i < n; ++i) {
            do {
                if (QacsWaitRead(slots[i], &rx[i], 1000) != QACS_None) Fail("QacsWaitRead");
                if (rx[i].CommFormat.State != QFMT_STATE_COMPLETE) Fail("qacs: no reply");
            } while (rx[i].CommFormat.ID != id);
            if (rx[i].DataFormat.Command != (kModeGet | 0x80) || rx[i].DataFormat.Mode != kConfigMode)
                Fail("qacs: wrong reply");
        }
        id = NextId(id);
    });
    for (std::int32_t s : slots) QacsClose(s);
    return f;
}

Figure StartOneThread(const std::vector<Sim>& sims, std::size_t n, double seconds) {
    std::vector<modelq::Board> boards = Boards(sims, n);
    modelq::Record request;
    QfmtInitDataFormat(&request);
    request.Command = kModeGet;
    std::vector<modelq::PendingReply> pending(n);
    return OneThread(n, seconds, [&] {
        for (std::size_t i = 0; i < n; ++i) pending[i] = boards[i].Start(request);
        modelq::WaitAll(pending);
        for (modelq::PendingReply& p : pending)
            if (p.Get().Mode != kConfigMode) Fail("Start: wrong mode");
    });
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    int repeats = 3;
    int at = 1;
    std::vector<std::size_t> counts = {1, 4, 16, 64};
    for (; at < argc && argv[at][0] == '-'; ++at) {
        if (std::strcmp(argv[at], "--short") == 0) {
            seconds = 0.2;
            repeats = 1;
        } else if (std::strcmp(argv[at], "--boards") == 0 && at + 1 < argc) {
            counts = {static_cast<std::size_t>(std::atoi(argv[++at]))};
            if (counts[0] < 1 || counts[0] > 64) Fail("--boards takes 1 to 64");
        } else {
            Fail("usage: client_many_boards_bench [--short] [--boards N] [SECONDS [REPEATS]]");
        }
    }
    if (at < argc) seconds = std::atof(argv[at++]);
    if (at < argc) repeats = std::atoi(argv[at++]);
    if (seconds <= 0 || repeats <= 0) Fail("usage: client_many_boards_bench [--short] [--boards N] [SECONDS [REPEATS]]");

    // The table is this program's: the board library finds it set up.
    QacsInitPort();
    std::vector<Sim> sims(counts.back());

    std::printf("ModeGet round trips, %.1f s per way, %d repetition(s); CPU us per round trip in brackets\n\n",
                seconds, repeats);
    std::printf("%6s | %18s %18s %6s %6s | %18s %18s %6s %6s\n", "boards", "raw threads", "Board threads", "ratio",
                "cpu", "qacs one thread", "Start one thread", "ratio", "cpu");
    for (std::size_t n : counts) {
        Figure raw, board, qacs, start;
        for (int r = 0; r < repeats; ++r) {
            if (r % 2 == 0) {
                raw.Add(Raw(sims, n, seconds));
                board.Add(BoardThreads(sims, n, seconds));
                qacs.Add(QacsOneThread(sims, n, seconds));
                start.Add(StartOneThread(sims, n, seconds));
            } else {
                start.Add(StartOneThread(sims, n, seconds));
                qacs.Add(QacsOneThread(sims, n, seconds));
                board.Add(BoardThreads(sims, n, seconds));
                raw.Add(Raw(sims, n, seconds));
            }
        }
        std::printf("%6zu | %8.1f k/s [%5.1f] %8.1f k/s [%5.1f] %6.2f %6.2f | %8.1f k/s [%5.1f] %8.1f k/s [%5.1f] %6.2f %6.2f\n",
                    n, raw.Rate() / 1e3, raw.CpuUs(), board.Rate() / 1e3, board.CpuUs(), board.Rate() / raw.Rate(),
                    board.CpuUs() / raw.CpuUs(), qacs.Rate() / 1e3, qacs.CpuUs(), start.Rate() / 1e3, start.CpuUs(),
                    start.Rate() / qacs.Rate(), start.CpuUs() / qacs.CpuUs());
        std::fflush(stdout);
    }
    std::printf("\nratio: rate of the library's way over its baseline; cpu: CPU per round trip, the same\n");
    return 0;
}
