/*
 * Runs a program as a child process with its three standard streams on pipes, and gathers what it
 * wrote, its exit code and the times of its start, interrupt and end. RunTool and RunToolWithInput
 * only fill in a Run for the tool's path; RunProgram does the work. One poll loop in it feeds the
 * input, collects both outputs and sends the signal when due, and the child is reaped after the
 * loop. Has and Lines are small helpers for checking the collected text.
 */
#include "run_tool.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tooltest {

Result RunProgram(const Run& run) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // Nothing else of this process reaches the program: not the pseudo-terminals
    // of the test's virtual boards, whose hang-up it would otherwise hold off.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // posix_spawnp wants mutable char pointers ended by a null one. They point into this copy, so
    // it must stay alive and unchanged until the spawn.
    std::vector<std::string> all = run.argv;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A program that stops reading its input must not end this process:
    // SIGPIPE is ignored here, and set back to its default in the program.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid;
    // The p variant looks up a name without a slash in PATH, so "setpriv" works as well as a full
    // path.
    const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    Result r;
    r.started = std::chrono::steady_clock::now();
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return r;
    }
    // Standard input is written as the program takes it, beside reading its
    // output, and closed at its end or when the program stops reading.
    std::size_t written = 0;
    int input = in[1];
    ::fcntl(input, F_SETFL, ::fcntl(input, F_GETFL) | O_NONBLOCK);
    // The write end is non-blocking: with a full pipe, a blocking write here could wait for a
    // program that itself waits for its output to be read. With empty input the first call closes
    // the pipe at once, so the program reads end of file.
    auto feed = [&] {
        while (input >= 0 && written < run.input.size()) {
            const ssize_t n = ::write(input, run.input.data() + written, run.input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EAGAIN) return;
            break;  // EPIPE: the program no longer reads it
        }
        if (input >= 0) ::close(input);
        input = -1;
    };
    feed();
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {-1, POLLOUT, 0}};
    int open = 2;
    const auto interruptAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(run.interruptMs);
    // A negative interruptMs counts as already interrupted, so no signal is sent.
    bool interrupted = run.interruptMs < 0;
    // Runs until both outputs have ended; this process closed its own copies of their write ends
    // above, as otherwise end of file would not come.
    while (open > 0) {
        if (!interrupted && std::chrono::steady_clock::now() >= interruptAt) {
            ::kill(pid, run.signal);
            r.interrupted = std::chrono::steady_clock::now();
            interrupted = true;
        }
        // Rounded up, so that with 0.4 ms left poll waits 1 ms instead of spinning with a timeout
        // of 0.
        const auto untilInterrupt =
            std::chrono::ceil<std::chrono::milliseconds>(interruptAt - std::chrono::steady_clock::now());
        // Set anew each round because feed may have closed the input; poll skips a negative
        // descriptor.
        fds[2].fd = input;
        if (::poll(fds, 3, interrupted ? 30000 : std::max<int>(0, static_cast<int>(untilInterrupt.count()))) < 0) break;
        if (fds[2].revents != 0) feed();
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, n);
                // Closing after the first chunk, at most 4096 bytes, makes the program's later
                // writes to its output meet a broken pipe.
                if (i == 0 && run.closeOutEarly) {
                    ::close(out[0]);
                    out[0] = fds[0].fd = -1;
                    --open;
                }
            }
        }
    }
    if (input >= 0) ::close(input);
    if (out[0] >= 0) ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.ended = std::chrono::steady_clock::now();
    // An exit with 2 gives 2; an end by a signal gives -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Result RunTool(const std::vector<std::string>& args, int interruptMs, int signal, bool closeOutEarly) {
    Run run;
    run.argv = {MODELQ_TOOL_PATH};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.interruptMs = interruptMs;
    run.signal = signal;
    run.closeOutEarly = closeOutEarly;
    return RunProgram(run);
}

Result RunToolWithInput(const std::vector<std::string>& args, const std::string& input) {
    Run run;
    run.argv = {MODELQ_TOOL_PATH};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.input = input;
    return RunProgram(run);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Counts newlines, so an unfinished last line is left out: "a\nb" gives 1.
std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace tooltest
