// The command line: the commands and their options, each value parsed and
// checked once into typed options before any board is opened.
#pragma once

#include <modelq/Board.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SettingsFile.hpp"

namespace modelq::tool {

enum class Command {
    Ports,
    Info,
    Status,
    Config,
    Save,
    Load,
    Defaults,
    Mode,
    Drive,
    Stop,
    ClearEncoder,
    Echo,
    Blink,
    Monitor,
    Step,
    Export,
    Import,
    Reset,
    DefaultBoot,
    Serve,  // the dashboard, when the build has it
};

// How a command may take its board.
enum class Choice {
    NoBoard,     // talks to no board
    OnlyBridge,  // only reads: without --port, --serial or --sim it takes the only attached bridge
    Explicit,    // changes the board or moves the motor: needs --port, --serial or --sim
};

std::string_view NameOf(Command command);

struct GlobalOptions {
    std::optional<std::string> port;    // --port
    std::optional<std::string> serial;  // --serial: a bridge's serial number
    bool sim = false;                   // --sim: the embedded virtual board
    std::uint32_t baud = 115200;
    std::chrono::milliseconds timeout{500};
    bool json = false;
    bool trace = false;
    Language language = Language::English;  // --lang: the texts shown first
};

struct CommandLine {
    Command command = Command::Ports;
    GlobalOptions global;

    // config [NAME [VALUE]] [--link], config --list
    const Parameter* parameter = nullptr;
    std::optional<std::int64_t> value;
    bool list = false;  // the parameters with their ranges and units, without a board
    // mode [NAME]
    std::optional<Mode> mode;
    // drive VALUE [--for S [--brake]]
    std::int32_t drive = 0;
    // stop [--brake]; drive --for S --brake
    bool brake = false;
    // echo BYTES...
    std::vector<std::uint8_t> echo;
    // blink PERIOD
    std::int16_t blink = 0;
    // monitor and status
    double seconds = 0;                        // --for (also of drive); 0: no limit
    ControlValues values = kAllControlValues;  // --values
    std::int32_t pulses = 1000;                // --pulses
    bool reconnect = false;                    // --reconnect
    std::optional<std::uint16_t> period;       // --period: ReplyPeriod set first
    std::string csv;                           // --csv FILE
    // step VALUE --for S [--start VALUE] [--before S] (--period and --csv above)
    std::optional<std::int32_t> stepStart;
    double stepBefore = 0.2;
    // export FILE, import FILE
    std::string file;
    Settings settings;  // the file of import, checked
    bool dryRun = false, force = false, link = false, save = false;
    // serve
    std::string listen;
    std::vector<std::string> allowHosts;
};

// The command line of argv, checked. None when it asked for the help or the
// version, which are printed. Throws a usage error (with the parser's
// message, naming an unknown command or option) for anything else amiss.
std::optional<CommandLine> ParseCommandLine(int argc, char** argv);

// How the command of this line may take its board: `config NAME VALUE`
// changes the board, `config` and `config NAME` only read, `config --list`
// needs none.
Choice ChoiceOf(const CommandLine& line);

// Whether argv asks for JSON, for a usage error met before the options were read.
bool AsksForJson(int argc, char** argv);

}  // namespace modelq::tool
