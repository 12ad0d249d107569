#include "modelq/serve/Run.hpp"

#include "modelq/serve/ClientLink.hpp"
#include "modelq/serve/Server.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace modelq::serve {
namespace {

void Note(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "modelq: %s\n", line.c_str());
    std::fflush(stderr);
}

Options ServerOptions(const RunOptions& run) {
    Options o;
    if (!run.listen.empty()) ParseListen(run.listen, o);
    o.allowHosts = run.allowHosts;
    return o;
}

// While alive, the ways a user ends a program end the server instead of the
// process, so that the motor stops on the way out; a second one during the
// stop changes nothing. On Linux: SIGINT, SIGTERM and SIGHUP (a closed
// terminal). On Windows: Ctrl-C, Ctrl-Break, and a closed console window (or
// logoff, shutdown), for which Windows ends the process once the handler
// returns: it returns when the motor has stopped.
class SignalWatch {
public:
    SignalWatch();
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // What a signal does; at once when one came already.
    void Then(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        then_ = std::move(action);
        if (signalled_) then_();
    }
    void Forget() {
        std::lock_guard lock(mutex_);
        then_ = nullptr;
    }
    // The server has ended and the motor stopped.
    void Stopped() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

    void Signal() {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        if (then_) then_();
    }
    void AwaitStopped(std::chrono::milliseconds most) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, most, [&] { return stopped_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> then_;
    bool signalled_ = false;
    bool stopped_ = false;
#ifndef _WIN32
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    void (*previous_[std::size(kSignals)])(int) = {};
    std::thread thread_;
#endif
};

SignalWatch* g_watch = nullptr;

#ifdef _WIN32

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: g_watch->Signal(); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_watch->Signal();
        // Windows ends the process when this returns (after 5 s at the latest).
        g_watch->AwaitStopped(std::chrono::milliseconds(4500));
        return TRUE;
    default: return FALSE;
    }
}

SignalWatch::SignalWatch() {
    g_watch = this;
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) throw Error("cannot watch the console's Ctrl-C");
}

SignalWatch::~SignalWatch() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_watch = nullptr;
}

#else

// A signal only writes a byte into this pipe; a thread waits for it.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

SignalWatch::SignalWatch() {
    g_watch = this;
    if (::pipe(g_signalPipe) != 0) throw Error("cannot make a pipe for the signals");
    for (int fd : g_signalPipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    thread_ = std::thread([this] {
        char byte;
        while (::read(g_signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        Signal();
    });
    for (std::size_t i = 0; i < std::size(kSignals); ++i) previous_[i] = std::signal(kSignals[i], OnSignal);
}

SignalWatch::~SignalWatch() {
    OnSignal(0);  // ends the thread if no signal did
    thread_.join();
    for (std::size_t i = 0; i < std::size(kSignals); ++i) std::signal(kSignals[i], previous_[i]);
    for (int& fd : g_signalPipe) {
        ::close(fd);
        fd = -1;
    }
    g_watch = nullptr;
}

#endif

}  // namespace

void CheckRunOptions(const RunOptions& options) {
    ServerOptions(options);
    if (options.pulsesPerRevolution <= 0) throw Error("--pulses must be above 0");
}

void Run(modelq::Board& board, const RunOptions& run) {
    Options options = ServerOptions(run);
    options.log = Note;
    if (!IsLoopbackAddress(options.host))
        Note("warning: listening on " + options.host +
             ", which is not the loopback: other machines can reach the dashboard, and plain HTTP carries its "
             "token unencrypted. Requests must still name the loopback or an --allow-host name. An SSH tunnel to "
             "a server on the loopback is the safer way (see docs/dashboard.md)");
    SignalWatch watch;
    ClientLink link(board, run.pulsesPerRevolution);
    {
        Server server(link, options);
        // The first line of standard output, for people and for scripts.
        std::printf("%s\n", server.Url().c_str());
        std::fflush(stdout);
        Note("dashboard for the board on " + board.Port() + " at port " + std::to_string(server.Port()) +
             "; open the address above, stop with Ctrl-C");
        watch.Then([&server] { server.Shutdown(); });
        server.Wait();
        watch.Forget();
        Note("stopping: the motor stops and the periodic replies end");
    }
    Note("stopped");
    watch.Stopped();
}

}  // namespace modelq::serve
