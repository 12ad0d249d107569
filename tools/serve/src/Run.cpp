#include "modelq/serve/Run.hpp"

#include "modelq/serve/ClientLink.hpp"
#include "modelq/serve/Server.hpp"

#include <csignal>
#include <functional>
#include <mutex>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace modelq::serve {
namespace {

void Note(const std::string& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "modelq: %s\n", line.c_str());
}

Options ServerOptions(const RunOptions& run) {
    Options o;
    if (!run.listen.empty()) ParseListen(run.listen, o);
    o.allowHosts = run.allowHosts;
    return o;
}

// A signal only writes a byte into this pipe; a thread waits for it.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// While alive, SIGINT, SIGTERM and SIGHUP end the server instead of the
// process, so that the motor stops on the way out; a second signal during
// the stop changes nothing.
class SignalWatch {
public:
    SignalWatch() {
        if (::pipe(g_signalPipe) != 0) throw Error("cannot make a pipe for the signals");
        for (int fd : g_signalPipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        for (std::size_t i = 0; i < std::size(kSignals); ++i) previous_[i] = std::signal(kSignals[i], OnSignal);
        thread_ = std::thread([this] {
            char byte;
            while (::read(g_signalPipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            std::lock_guard lock(mutex_);
            signalled_ = true;
            if (then_) then_();
        });
    }
    ~SignalWatch() {
        OnSignal(0);  // ends the thread if no signal did
        thread_.join();
        for (std::size_t i = 0; i < std::size(kSignals); ++i) std::signal(kSignals[i], previous_[i]);
        for (int& fd : g_signalPipe) {
            ::close(fd);
            fd = -1;
        }
    }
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

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    void (*previous_[std::size(kSignals)])(int) = {};
    std::mutex mutex_;
    std::function<void()> then_;
    bool signalled_ = false;
    std::thread thread_;
};

}  // namespace

void CheckRunOptions(const RunOptions& options) {
    ServerOptions(options);
    if (options.pulsesPerRevolution <= 0) throw Error("--pulses must be above 0");
}

void Run(modelq::Board& board, const RunOptions& run) {
    const Options options = ServerOptions(run);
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
}

}  // namespace modelq::serve
