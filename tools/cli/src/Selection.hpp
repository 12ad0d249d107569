// Which board a command talks to: the one named by --port, --serial or --sim,
// or, for commands that only read and when none is named, the only attached
// bridge once a board of ours answers on it. Port failures become messages
// that say why and what to do.
#pragma once

#include <modelq/Board.hpp>

#include <memory>

#include "Errors.hpp"
#include "Options.hpp"

namespace modelq::tool {

class BoardChoice {
public:
    BoardChoice();
    ~BoardChoice();
    BoardChoice(const BoardChoice&) = delete;
    BoardChoice& operator=(const BoardChoice&) = delete;

    // Opens the board for the command; says on standard error which one it
    // took when no port was named. Throws ToolError.
    Board Open(const CommandLine& line);

private:
    // --sim: the embedded virtual board, which lives as long as the command
    // (held without its type, which builds without it do not have).
    std::shared_ptr<void> sim_;
};

// The message of a port failure with what to do about it (exit 1); `bridge`:
// the serial number the board was opened by, if so.
ToolError PortFailure(const PortError& e, const std::string& bridge = {});

// The three ways to name a board, as hints.
std::vector<std::string> BoardHints();

}  // namespace modelq::tool
