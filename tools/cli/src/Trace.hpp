// --trace: every frame sent and received, as hex with the decoded command,
// on standard error, to find out why a board does not answer.
#pragma once

#include <modelq/Board.hpp>

#include <string>

namespace modelq::tool {

// The decoded command of a record: "ConfigGet reply Frequency = 20000".
std::string DescribeRecord(const Record& record);

// Shows every frame of the board from now on.
void TraceFrames(Board& board);

}  // namespace modelq::tool
