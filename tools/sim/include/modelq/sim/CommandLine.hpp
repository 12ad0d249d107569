// The command line of modelq-sim: its options into the board's options,
// without exiting or printing, so that the program and the fuzz target share it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modelq/sim/BoardModel.hpp"

namespace modelq::sim {

struct CommandLine {
    BoardOptions board{};
    bool verbose = false;
};

struct ParsedCommandLine {
    // -1: run the board with `options`; otherwise exit with this code after
    // printing `out` (help) to standard output and `err` to standard error.
    int exitCode = -1;
    std::string out{}, err{};
    CommandLine options{};
};

// Reads a file's text, or gives none and says why in `error`.
using ReadTextFile = std::function<std::optional<std::string>(const std::string& path, std::string& error)>;
std::optional<std::string> ReadTextFileFromDisk(const std::string& path, std::string& error);

// `args` without the program's name; `program` names it in the usage text.
ParsedCommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args,
                                   const ReadTextFile& read = ReadTextFileFromDisk);

}  // namespace modelq::sim
