// `modelq serve`: the dashboard for one board until the user stops it.
#pragma once

#include <modelq/Board.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace modelq::serve {

struct RunOptions {
    std::string listen;  // HOST:PORT; empty: 127.0.0.1:8080
    std::vector<std::string> allowHosts;
    std::int32_t pulsesPerRevolution = 1000;
};

// Checks the options before a board is opened; throws Error.
void CheckRunOptions(const RunOptions& options);

// Serves the board until SIGINT, SIGTERM or SIGHUP, then stops the motor and
// the periodic replies. The page's address is the first line of standard
// output; notes go to standard error. Throws Error when it cannot listen.
void Run(modelq::Board& board, const RunOptions& options);

}  // namespace modelq::serve
