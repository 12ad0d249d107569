// Ctrl-C, termination and a closed terminal during a command that runs for a
// while (monitor, drive --for): they end its waits, so that it can stop the
// periodic replies or the motor before it ends.
#pragma once

#include <modelq/Board.hpp>

namespace modelq::tool {

// While alive, SIGINT, SIGTERM and SIGHUP (SIGINT and SIGTERM on Windows)
// only mark the command interrupted and end the board's waits (the handler
// calls Board::Interrupt); SIGPIPE is ignored, so that a reader that goes
// away shows as a write error. The handlers before it come back when it ends.
class InterruptGuard {
public:
    explicit InterruptGuard(Board& board);
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Whether one of the signals came since the guard began.
    static bool Interrupted();
};

}  // namespace modelq::tool
