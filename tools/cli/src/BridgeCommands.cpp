// reset and default-boot: the board's reset and default-boot lines, through
// the spare pins of the USB bridge it is behind. No port is opened.
#include "Commands.hpp"
#include "Errors.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"
#include "Selection.hpp"

namespace modelq::tool {

namespace {

// The bridge of the board: --serial, or the bridge that the --port belongs to.
std::string BridgeOf(const CommandLine& line) {
    const GlobalOptions& g = line.global;
    const std::string what(NameOf(line.command));
    if (g.serial) return *g.serial;
    if (g.sim)
        throw UsageError(what + " works through a USB bridge's pins, and the embedded virtual board has none",
                         {"name the board's bridge with --serial SN"});
    if (!g.port) throw UsageError(what + " needs the board's bridge: give --serial SN", BoardHints());
    std::vector<PortInfo> ports;
    try {
        ports = Board::Ports();
    } catch (const PortError& e) {
        throw ToolError(kExitFailure, "cannot find the bridge of " + Escaped(*g.port) + ": " + e.what(),
                        {"name the bridge with --serial SN"});
    }
    for (const PortInfo& p : ports)
        if (p.name == *g.port && !p.bridge.empty()) return p.bridge;
    throw UsageError(
        Escaped(*g.port) + " belongs to no USB bridge that the system knows of, so " + what + " has no pins to use",
        {"name the bridge with --serial SN (see `modelq ports`)"});
}

}  // namespace

int RunBridge(const CommandLine& line) {
    const bool boot = line.command == Command::DefaultBoot;
    const std::string serial = BridgeOf(line);
    try {
        if (boot)
            Board::DefaultBoot(serial);
        else
            Board::HardwareReset(serial);
    } catch (const PortError& e) {
        ToolError failure = PortFailure(e);
        throw ToolError(kExitFailure,
                        std::string(boot ? "default boot" : "reset") + " through bridge " + Escaped(serial) +
                            " failed: " + failure.what(),
                        failure.Hints());
    }
    if (line.global.json)
        PrintJson(Json{{"serial", serial}, {boot ? "default_boot" : "reset", true}});
    else
        Print("board behind bridge " + Escaped(serial) + (boot ? " restarted in its default boot" : " reset"));
    return kExitSuccess;
}

}  // namespace modelq::tool
