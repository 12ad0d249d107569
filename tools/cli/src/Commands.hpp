// The commands. Each takes its checked command line (and the board that it
// talks to) and returns its exit code; failures throw.
#pragma once

#include <modelq/Board.hpp>

#include "ExitCodes.hpp"
#include "Options.hpp"

namespace modelq::tool {

class BoardChoice;

// Commands that open no board.
int RunPorts(const CommandLine& line);
int RunParameterList(const CommandLine& line);  // config --list
// The configuration parameters with their ranges and units, as `config
// --list` and `config --help` show them.
std::string ParameterListText();
int RunBridge(const CommandLine& line);  // reset, default-boot

// Commands that read (info, status, config, export).
int RunInfo(Board& board, const CommandLine& line);
int RunStatus(Board& board, const CommandLine& line);
int RunConfig(Board& board, const CommandLine& line);
int RunExport(Board& board, const CommandLine& line);

// Commands that change the board.
int RunStore(Board& board, const CommandLine& line);  // save, load, defaults
int RunImport(Board& board, const CommandLine& line);
int RunMode(Board& board, const CommandLine& line);
int RunDrive(Board& board, const CommandLine& line);
int RunStop(Board& board, const CommandLine& line);
int RunClearEncoder(Board& board, const CommandLine& line);
int RunEcho(Board& board, const CommandLine& line);
int RunBlink(Board& board, const CommandLine& line);
int RunMonitor(Board& board, const CommandLine& line);
int RunStep(Board& board, const CommandLine& line);
// The dashboard; CheckServe checks its options before a board is opened.
void CheckServe(const CommandLine& line);
int RunServe(Board& board, const CommandLine& line);

// Shared by the commands: every switch of mode that the client library makes
// for a command, said on standard error ("modelq: switched the board ...").
void AnnounceModeSwitch(const ModeSwitch& change);
// The scale of the control values in units: `pulses` per revolution, and the
// board's ControlPeriod (at least 1 ms), the interval of the relative count.
Scale ControlScale(Board& board, std::int32_t pulses);

}  // namespace modelq::tool
