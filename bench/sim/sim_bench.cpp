// modelq-sim's CPU time with its motor model, against the open-loop model it
// had before (modelq-sim-openloop: that model behind the same line, program
// and options), in the same run and over the same time: each board, a
// process of its own, sends all six control values every millisecond
// (ControlPeriod 1, ReplyPeriod 1) on a pseudo-terminal while its motor runs
// (the motor model in its Velocity loop at 1500 rpm, the open-loop model at
// full duty), and this process takes them as samples through the board
// library. Prints, for each, the periods sent and received and the board
// process's CPU time (all its threads) as a share of one core, then the
// ratio. The two run in turn, twice, for SECONDS each (60 unless the first
// argument says otherwise).
//
//     sim_bench [SECONDS]
#include <modelq/Board.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of every thread of a process, in seconds (the first field of each
// thread's schedstat: nanoseconds on a CPU).
double ProcessCpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
            unsigned long long ns = 0;
            if (in >> ns) total += static_cast<double>(ns) / 1e9;
        }
        closedir(dir);
    }
    return total;
}

class Sim {
public:
    explicit Sim(const char* path) {
        int out[2];
        if (pipe(out) != 0 || pipe(err_) != 0) std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err_[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, err_[0]);
        std::string program = path;
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ) != 0) std::abort();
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
        const std::size_t at = text.rfind(" periodic");
        const std::size_t from = at == std::string::npos ? at : text.rfind(' ', at - 1);
        return from == std::string::npos ? 0 : std::strtoull(text.c_str() + from + 1, nullptr, 10);
    }
    const std::string& Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int err_[2] = {-1, -1};
    std::string port_;
};

struct Run {
    double seconds = 0, cpu = 0;
    unsigned long long sent = 0, samples = 0, dropped = 0;
};

Run Stream(const char* program, bool closedLoop, double seconds) {
    Sim sim(program);
    Run r;
    {
        modelq::Board board({.port = sim.Port()});
        board.WriteParameter("ControlPeriod", 1);
        board.WriteParameter("ReplyPeriod", 1);
        if (closedLoop) board.WriteParameter("ControlMethod", 2);  // the open-loop model takes any method as duty
        board.StartPeriodic(modelq::kAllControlValues);
        board.Drive(closedLoop ? 1500 : 1000);
        std::vector<modelq::Sample> samples;
        board.WaitSamples(samples, 64, std::chrono::milliseconds(100));
        const std::uint64_t before = board.Stats().samples;
        const double cpu0 = ProcessCpuSeconds(sim.Pid());
        const auto t0 = Clock::now();
        const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        while (Clock::now() < end) {
            samples.clear();
            board.WaitSamples(samples, 64, std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()));
        }
        r.cpu = ProcessCpuSeconds(sim.Pid()) - cpu0;
        r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const modelq::Counters c = board.Stats();
        r.samples = c.samples - before;
        r.dropped = c.samplesDropped;
        board.StopPeriodic();
        board.Stop();
    }
    r.sent = sim.Stop();
    return r;
}

void Print(const char* what, const Run& r) {
    std::printf(
        "%-34s %.1f s: %llu samples (%.2f %% of the periods), %llu dropped; %llu frames sent in all; "
        "%.3f %% of a core\n",
        what, r.seconds, r.samples, 100.0 * static_cast<double>(r.samples) / (1000.0 * r.seconds), r.dropped, r.sent,
        100.0 * r.cpu / r.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: sim_bench [SECONDS]\n");
        return 2;
    }
    double model = 0, openLoop = 0;
    for (int round = 0; round < 2; ++round) {
        const Run base = Stream(MODELQ_OPENLOOP_SIM_PATH, false, seconds);
        Print("open-loop model (baseline)", base);
        const Run run = Stream(MODELQ_SIM_PATH, true, seconds);
        Print("motor model, Velocity loop", run);
        openLoop += base.cpu / base.seconds;
        model += run.cpu / run.seconds;
    }
    std::printf("CPU share, motor model / open-loop model: %.2f\n", model / openLoop);
    return 0;
}
