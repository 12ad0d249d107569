// modelq-sim: a virtual ModelQ board on a pseudo-terminal.
#include "modelq/sim/VirtualBoard.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

#include <pthread.h>

// Returns 0 after a stop signal or a help request, 1 if the board cannot start and 2 for a bad
// command line.
int main(int argc, char** argv) {
    modelq::sim::BoardOptions options;
    std::string hardware = "1.0.0", firmware = "1.3.0";
    bool verbose = false;
    // Outside the range that --error accepts, so ForcedError receives -1 only when the option is
    // not given.
    int error = -1;

    CLI::App app{
        "Virtual ModelQ board: answers the board's protocol on a pseudo-terminal.\n"
        "Prints the port name to use (pts/N), e.g. `modelq --port pts/N info`, and runs until stopped."};
    // A CLI11 check returns an empty string to accept the value and a message to refuse it. The
    // size counts bytes, so a non-ASCII character takes more than one of the four.
    app.add_option("--serial", options.SerialNumber, "serial number, 4 characters")
        ->default_val(options.SerialNumber)
        ->check([](const std::string& s) { return s.size() == 4 ? std::string() : "must have 4 characters"; });
    app.add_option("--type", options.TypeName, "type name (last 4 characters of the model name)")
        ->default_val(options.TypeName)
        ->check([](const std::string& s) { return s.size() == 4 ? std::string() : "must have 4 characters"; });
    auto version = [](const std::string& s) {
        std::uint32_t v;
        return modelq::sim::ParseVersion(s, &v) ? std::string() : "expected X.Y.Z with parts 0..255";
    };
    app.add_option("--hardware", hardware, "hardware version X.Y.Z")->default_val(hardware)->check(version);
    app.add_option("--firmware", firmware, "firmware version X.Y.Z")->default_val(firmware)->check(version);
    app.add_flag("--silent", options.Silent, "take requests but never answer (to try time-outs)");
    app.add_option("--error", error, "answer every request with this error code (0..255, e.g. 0x26)")
        ->check(CLI::Range(0, 255));
    app.add_flag("-v,--verbose", verbose, "log every request and error reply on standard error");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit prints the help or the error message and gives 0 for --help; all its other codes
        // are folded into 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // The results can be ignored: the check has already parsed any given value, and the defaults
    // are well formed.
    modelq::sim::ParseVersion(hardware, &options.HardwareVersion);
    modelq::sim::ParseVersion(firmware, &options.FirmwareVersion);
    options.ForcedError = error;
    if (verbose) options.Log = [](const std::string& line) { std::fprintf(stderr, "modelq-sim: %s\n", line.c_str()); };

    // The board takes its own copy of the options, so they must be complete by now.
    modelq::sim::VirtualBoard board(options);
    // The stop signals are taken by sigwait below, never by a handler; the
    // board's thread inherits the blocked mask, so they all come to this one.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    // A stop signal that arrives before sigwait stays pending and is picked up there, so an early
    // Ctrl-C still ends with the normal shutdown.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    try {
        board.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modelq-sim: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", board.PortName().c_str());
    // Standard output is fully buffered when piped, so without the flush a script waiting for the
    // port name would see nothing until exit.
    std::fflush(stdout);
    std::fprintf(stderr, "modelq-sim: virtual board %s (serial %s) on %s; stop with Ctrl-C\n", options.TypeName.c_str(),
                 options.SerialNumber.c_str(), board.DevicePath().c_str());
    int received = 0;
    sigwait(&stops, &received);
    // Taken before Stop, so frames handled between here and the thread's end are not in the
    // totals.
    const auto c = board.Counters();
    board.Stop();
    std::fprintf(stderr, "modelq-sim: stopped after %llu frames received, %llu replies (%llu errors), %llu periodic\n",
                 static_cast<unsigned long long>(c.FramesReceived), static_cast<unsigned long long>(c.RepliesSent),
                 static_cast<unsigned long long>(c.ErrorRepliesSent), static_cast<unsigned long long>(c.PeriodicSent));
    return 0;
}
