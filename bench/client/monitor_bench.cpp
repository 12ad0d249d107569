// A monitor at the fastest rate: the virtual board (modelq-sim, a process of
// its own) sends all six control values every millisecond (ControlPeriod 1,
// ReplyPeriod 1) on a pseudo-terminal, and this process takes them as
// samples through the board library for the given time (60 s unless the
// first argument says otherwise). Prints the frames the board sent and the
// frames received, the periods kept, and this process's CPU time as a share
// of one core; the baseline, in the same run and over the same time, is a
// plain receiver of the same stream: poll(2), read(2) and the frame parser,
// nothing else.
//
//     client_monitor_bench [SECONDS]
#include "process_cpu.hpp"

#include <modelq/Board.hpp>

#include <qfmt.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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

// modelq-sim in a process of its own; its first line is the port, its last
// words at the end what it sent.
class Sim {
public:
    Sim() {
        int out[2];
        if (pipe(out) != 0 || pipe(err_) != 0) std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err_[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, err_[0]);
        std::string path = MODELQ_SIM_PATH;
        char* argv[] = {path.data(), nullptr};
        if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err_[1]);
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') port_ += c;
        close(out[0]);
    }
    // Stops the board; the periodic replies it sent.
    unsigned long long Stop() {
        kill(pid_, SIGTERM);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(err_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(err_[0]);
        int status = 0;
        waitpid(pid_, &status, 0);
        unsigned long long periodic = 0;
        const std::size_t at = text.rfind(" periodic");
        const std::size_t from = at == std::string::npos ? at : text.rfind(' ', at - 1);
        if (from != std::string::npos) periodic = std::strtoull(text.c_str() + from + 1, nullptr, 10);
        return periodic;
    }
    const std::string& Port() const { return port_; }

private:
    pid_t pid_ = -1;
    int err_[2] = {-1, -1};
    std::string port_;
};

struct Run {
    double seconds = 0;
    double cpu = 0;
    unsigned long long received = 0;
    unsigned long long sent = 0;
};

// The board at its fastest: all six values every millisecond.
void Fastest(modelq::Board& board) {
    board.WriteParameter("ControlPeriod", 1);
    board.WriteParameter("ReplyPeriod", 1);
}

Clock::time_point After(Clock::time_point t0, double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Through the board library: samples as an application takes them.
Run WithBoard(double seconds) {
    Sim sim;
    Run r;
    {
        modelq::Board board({.port = sim.Port()});
        Fastest(board);
        const double cpu0 = bench::ProcessCpuSeconds();
        const auto t0 = Clock::now();
        const auto end = After(t0, seconds);
        board.StartPeriodic(modelq::kAllControlValues);
        std::vector<modelq::Sample> samples;
        while (Clock::now() < end) {
            samples.clear();
            board.WaitSamples(samples, 64, std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()));
        }
        board.StopPeriodic();
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        r.cpu = bench::ProcessCpuSeconds() - cpu0;
        const modelq::Counters c = board.Stats();
        r.received = c.periodicFrames;
        std::printf("  samples %llu, dropped %llu, broken frames %llu, frames of no request %llu\n",
                    static_cast<unsigned long long>(c.samples), static_cast<unsigned long long>(c.samplesDropped),
                    static_cast<unsigned long long>(c.badFrames), static_cast<unsigned long long>(c.otherFrames));
    }
    r.sent = sim.Stop();
    return r;
}

// The baseline: the same stream read with poll, read and the frame parser,
// on a descriptor of its own while the board (which started the replies) waits idle.
Run Plain(double seconds) {
    Sim sim;
    Run r;
    modelq::Board board({.port = sim.Port()});
    Fastest(board);
    const int fd = open(("/dev/" + sim.Port()).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) std::abort();
    QFMT_PARA_COMM_FORMAT frame;
    QfmtInitCommFormat(&frame);
    board.StartPeriodic(modelq::kAllControlValues);
    const double cpu0 = bench::ProcessCpuSeconds();
    const auto t0 = Clock::now();
    const auto end = After(t0, seconds);
    for (auto now = t0; now < end; now = Clock::now()) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
        std::uint8_t buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            QfmtCreateCommFormat(&frame, buffer[i]);
            if (frame.State == QFMT_STATE_COMPLETE && frame.Data[0] == 0xA2) ++r.received;
        }
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.cpu = bench::ProcessCpuSeconds() - cpu0;
    close(fd);
    return r;
}

void Print(const char* what, const Run& r) {
    std::printf("%s: %.1f s, %llu periodic frames received", what, r.seconds, r.received);
    if (r.sent != 0)
        std::printf(" of %llu sent (%lld lost), %.1f %% of the periods", r.sent,
                    static_cast<long long>(r.sent) - static_cast<long long>(r.received),
                    100.0 * static_cast<double>(r.sent) / (6000.0 * r.seconds));
    std::printf("; %.2f %% of a core\n", 100.0 * r.cpu / r.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: client_monitor_bench [SECONDS]\n");
        return 2;
    }
    const Run lib = WithBoard(seconds);
    Print("board library", lib);
    const Run plain = Plain(seconds);
    Print("baseline (poll, read, parser)", plain);
    std::printf("CPU share, board library / baseline: %.2f\n", (lib.cpu / lib.seconds) / (plain.cpu / plain.seconds));
    return 0;
}
