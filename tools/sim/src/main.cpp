// modelq-sim: a virtual ModelQ board on a pseudo-terminal.
#include "modelq/sim/CommandLine.hpp"
#include "modelq/sim/VirtualBoard.hpp"
#include "text/Escape.hpp"

#include <csignal>
#include <cstdio>

#include <pthread.h>

int main(int argc, char** argv) {
    const modelq::sim::ParsedCommandLine parsed = modelq::sim::ParseCommandLine(
        argc > 0 ? argv[0] : "modelq-sim", std::vector<std::string>(argv + (argc > 0), argv + argc));
    if (parsed.exitCode >= 0) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitCode;
    }
    modelq::sim::BoardOptions options = parsed.options.board;
    if (parsed.options.verbose)
        options.Log = [](const std::string& line) { std::fprintf(stderr, "modelq-sim: %s\n", line.c_str()); };

    modelq::sim::VirtualBoard board(options);
    // The stop signals are taken by sigwait below, never by a handler; the
    // board's thread inherits the blocked mask, so they all come to this one.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    try {
        board.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modelq-sim: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", board.PortName().c_str());
    std::fflush(stdout);
    // The type name and serial number of the command line may hold any byte: shown escaped.
    std::fprintf(stderr, "modelq-sim: virtual board %s (serial %s) on %s; stop with Ctrl-C\n",
                 modelq::text::EscapeControls(options.TypeName).c_str(),
                 modelq::text::EscapeControls(options.SerialNumber).c_str(), board.DevicePath().c_str());
    int received = 0;
    sigwait(&stops, &received);
    const auto c = board.Counters();
    board.Stop();
    std::fprintf(stderr, "modelq-sim: stopped after %llu frames received, %llu replies (%llu errors), %llu periodic\n",
                 static_cast<unsigned long long>(c.FramesReceived), static_cast<unsigned long long>(c.RepliesSent),
                 static_cast<unsigned long long>(c.ErrorRepliesSent), static_cast<unsigned long long>(c.PeriodicSent));
    return 0;
}
