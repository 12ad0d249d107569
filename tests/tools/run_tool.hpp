// Runs a program of the kit as a user would, collecting what it prints and
// its exit code, for the tool's end-to-end tests.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace tooltest {

struct Result {
    int code = -1;  // exit code; -1 when it did not exit normally
    std::string out, err;
    std::chrono::steady_clock::time_point started, interrupted, ended;
};

struct Run {
    std::vector<std::string> argv;  // the program and its arguments
    std::string input{};            // standard input
    int interruptMs = -1;           // sends `signal` after this many ms when not negative
    int signal = SIGINT;
    bool closeOutEarly = false;  // the reader of standard output goes away after the first output
};

Result RunProgram(const Run& run);

// The modelq tool with these arguments.
Result RunTool(const std::vector<std::string>& args, int interruptMs = -1, int signal = SIGINT,
               bool closeOutEarly = false);
// The modelq tool with these arguments and this standard input.
Result RunToolWithInput(const std::vector<std::string>& args, const std::string& input);

bool Has(const std::string& text, const std::string& part);
std::size_t Lines(const std::string& text);

}  // namespace tooltest
