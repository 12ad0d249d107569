/*
 * Settles which board a command talks to, opens it, and turns failures on the way into ToolErrors
 * with hints. Open tries the named port, the serial number, the virtual board and then the only
 * attached bridge, in that order, and fills one BoardOptions with either a port or a bridge. Only
 * the last way asks the device for its product data before the board is handed over, since there
 * the user named nothing. A PortError from opening goes through PortFailure, which words it by
 * bridge or by port.
 */
#include "Selection.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "Commands.hpp"
#include "Format.hpp"
#include "Trace.hpp"

#ifdef MODELQ_TOOL_SIM
#  include "modelq/sim/VirtualBoard.hpp"
#endif

#ifndef _WIN32
#  include <fstream>
#  include <sstream>

#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <unistd.h>
#endif

namespace modelq::tool {

namespace {

// Gives "SN1 (COM3)" for a bridge with a port and "SN1 (no serial port)" for one without.
std::string Bridge(const BridgeInfo& b) {
    return Escaped(b.serial) + (b.port.empty() ? " (no serial port)" : " (" + Escaped(b.port) + ")");
}

// The options common to all ways of naming a board; Open adds the port or the bridge. The mode
// switch hook is set here, so it is in place before the board is opened.
BoardOptions Line(const GlobalOptions& g) {
    BoardOptions o;
    o.baudRate = g.baud;
    o.timeout = g.timeout;
    o.onModeSwitch = AnnounceModeSwitch;
    return o;
}

// The only attached bridge, for a command that only reads.
std::string OnlyBridge(Command command) {
    // Declared outside the try so that the list outlives it. A listing that fails is reported
    // apart from a listing that is empty.
    std::vector<BridgeInfo> bridges;
    try {
        bridges = Board::Bridges();
    } catch (const PortError& e) {
        throw ToolError(kExitFailure, "no board named, and the USB bridges cannot be listed: " + std::string(e.what()),
                        BoardHints());
    }
    const std::string what =
        std::string(NameOf(command)) + " takes the only attached USB bridge when no board is named";
    // Must come before bridges[0] is touched below.
    if (bridges.empty()) throw ToolError(kExitFailure, what + ", and none is attached", BoardHints());
    if (bridges.size() > 1) {
        // Every candidate is listed, so that the user can copy a serial number into --serial.
        std::string found;
        for (const BridgeInfo& b : bridges) found += (found.empty() ? "" : ", ") + Bridge(b);
        throw ToolError(kExitFailure, what + ", and " + std::to_string(bridges.size()) + " are attached: " + found,
                        BoardHints());
    }
    // A bridge can be listed without a port. Caught here the message can be definite, while
    // PortFailure could only say that the bridge is missing or has no port.
    if (bridges[0].port.empty())
        throw ToolError(kExitFailure, what + ": the only one, " + Escaped(bridges[0].serial) + ", has no serial port",
                        BoardHints());
    // The serial number is returned, not the port, so that Open goes by bridge and later messages
    // can name it.
    return bridges[0].serial;
}

#ifndef _WIN32
// The device number of this process's controlling terminal, from
// /proc/self/stat (Linux); 0 where there is none or it cannot be read.
dev_t ControllingTerminal() {
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may hold spaces: the fields after it are
    // state, parent, group, session, terminal.
    const std::size_t close = stat.rfind(')');
    // Without this test npos + 1 would wrap to 0, and the fields would be read from the start of
    // the line.
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    unsigned long terminal = 0;
    if (!(fields >> state >> parent >> group >> session >> terminal)) return 0;
    // The kernel packs the number with the major in bits 8 to 19 and the minor in bits 0 to 7 and
    // 20 to 31. 34817 is 0x8801: major 0x88 = 136, minor 1, which is /dev/pts/1. 0x108800 has the
    // same major and minor 256, from the upper bits.
    return makedev((terminal >> 8) & 0xFFF, (terminal & 0xFF) | ((terminal >> 12) & 0xFFF00));
}

// True when the port is the terminal this program runs in: its controlling
// terminal, or the terminal of its standard input, output or error. Opening
// it would take the line from the shell (and the library would set it raw).
bool IsOwnTerminal(const std::string& port) {
    struct stat device {};
    // A name under /dev, or a path (/dev/pts/1, a link to it), which stat follows.
    const std::string path = !port.empty() && port[0] == '/' ? port : "/dev/" + port;
    // A name that does not exist or is no character device is not our terminal; opening it is left
    // to report what is wrong.
    if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
    const dev_t controlling = ControllingTerminal();
    // Device numbers are compared, not names, so a link to the terminal matches too. The test for
    // 0 keeps "no controlling terminal" from counting as a match.
    if (controlling != 0 && controlling == device.st_rdev) return true;
    // Covers a terminal that is not the controlling one, or a controlling one that could not be
    // read. One stream still on the terminal is enough, so redirecting the others does not hide
    // it.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (isatty(fd) && fstat(fd, &stream) == 0 && S_ISCHR(stream.st_mode) && stream.st_rdev == device.st_rdev)
            return true;
    }
    return false;
}
#endif

}  // namespace

std::vector<std::string> BoardHints() {
    return {
        "name the board with --port NAME (a serial port), --serial SN (a USB bridge's serial number) or --sim "
        "(the embedded virtual board)",
        "`modelq ports` lists the serial ports and the USB bridges"};
}

// Collects the system's message and the access code into one detail, picks the text and hints by
// reason, then attaches the reason and port as separate fields.
ToolError PortFailure(const PortError& e, const std::string& bridge) {
    using R = PortError::Reason;
    // The port as given or as the system names it, shown escaped.
    const std::string port = Escaped(e.Port());
    std::string why = e.SystemError() != 0 ? std::error_code(e.SystemError(), std::system_category()).message() : "";
    // With both present the detail reads like " (Permission denied; port access code 5)"; with
    // neither it stays empty and adds no brackets.
    if (e.Code() != 0) why += (why.empty() ? "" : "; ") + std::string("port access code ") + std::to_string(e.Code());
    const std::string detail = why.empty() ? "" : " (" + why + ")";
    // A lambda called at once lets each case return its own error, while the fields common to them
    // all are set in one place below.
    ToolError failure = [&] {
        switch (e.Why()) {
        case R::Missing:
            // Tested before the note: a board sought by serial number is reported by that number,
            // as the user may never have seen a port name.
            if (!bridge.empty())
                return ToolError(kExitFailure,
                                 "no USB bridge with serial number " + Escaped(bridge) +
                                     " is attached, or it has no serial port" + detail,
                                 {"`modelq ports` lists the USB bridges with their ports"});
            // A note takes the place of the system detail here, as it does for NotATerminal.
            if (!e.Note().empty())
                return ToolError(kExitFailure, "there is no port " + port + ": " + e.Note() + "; nothing was opened",
                                 {"`modelq ports` lists the serial ports"});
            return ToolError(kExitFailure, "there is no port " + port + detail,
                             {"`modelq ports` lists the serial ports"});
        case R::Busy:
            return ToolError(kExitFailure, port + " is busy: another program holds it open" + detail,
                             {"close the program that uses it (a terminal program, another modelq, a modem "
                              "manager)"});
        case R::NoPermission:
            return ToolError(kExitFailure, "no permission to open " + port + detail,
                             {"on Linux, serial ports belong to the dialout group: sudo usermod -aG dialout "
                              "\"$USER\", then log in again",
                              "resetting through a bridge's pins needs the udev rule 60-modelq-bridge.rules (see "
                              "the README)"});
        case R::NotATerminal:
            if (!e.Note().empty())
                return ToolError(kExitFailure, port + " is no serial port: " + e.Note() + "; nothing was opened",
                                 {"`modelq ports` lists the serial ports"});
            return ToolError(kExitFailure, port + " is no serial port: the device is not a terminal" + detail,
                             {"`modelq ports` lists the serial ports"});
        case R::HungUp:
            return ToolError(kExitFailure, "lost " + port + ": the line hung up" + detail,
                             {"is the bridge still plugged in and the board powered?"});
        default: return ToolError(kExitFailure, std::string(e.what()));
        }
    }();
    failure.reason = std::string(ToString(e.Why()));
    // Kept as it came, unescaped, unlike the port within the message.
    failure.port = e.Port();
    return failure;
}

BoardChoice::BoardChoice() = default;
BoardChoice::~BoardChoice() = default;

// With --sim the returned board talks to a virtual board that this object holds, so the
// BoardChoice must outlive the Board.
Board BoardChoice::Open(const CommandLine& line) {
    const GlobalOptions& g = line.global;
    BoardOptions options = Line(g);
    bool probe = false;
    if (g.port) {
        options.port = *g.port;
#ifndef _WIN32
        // Has to run before the board is constructed, because opening the port is already what
        // disturbs the shell.
        if (IsOwnTerminal(options.port)) {
            ToolError own(kExitFailure,
                          Escaped(options.port) +
                              " is the terminal this program runs in, not a board's serial port: it is "
                              "not opened",
                          {"`modelq ports` lists the serial ports; `tty` names the terminal you type in"});
            own.reason = "own terminal";
            own.port = options.port;
            throw own;
        }
#endif
    } else if (g.serial) {
        options.bridge = *g.serial;
    } else if (g.sim) {
#ifdef MODELQ_TOOL_SIM
        auto sim = std::make_shared<sim::VirtualBoard>();
        try {
            sim->Start();
        } catch (const std::exception& e) {
            throw ToolError(kExitFailure, std::string("cannot start the embedded virtual board: ") + e.what());
        }
        Note("using the embedded virtual board on " + sim->PortName() + " (simulated data)");
        options.port = sim->PortName();
        // Stored only once it has started. The shared_ptr<void> keeps the deleter of the
        // VirtualBoard it was made from, so the right destructor runs when the last holder goes.
        sim_ = std::move(sim);
#else
        throw UsageError("the embedded virtual board is not part of this build (POSIX only)",
                         {"run modelq-sim on a POSIX machine, or name a board with --port or --serial"});
#endif
    } else if (ChoiceOf(line) == Choice::OnlyBridge) {
        // Throws unless exactly one bridge with a port is attached; the probe further down then
        // finds out what it is.
        options.bridge = OnlyBridge(line.command);
        probe = true;
    } else {
        throw UsageError(std::string(NameOf(line.command)) +
                             " changes the board or moves its motor, so it takes no board that it was not given: "
                             "a device of the bridge vendor may be something else",
                         BoardHints());
    }

    // The optional lets the board be built inside the try and used after it, so these handlers
    // cover the opening alone.
    std::optional<Board> board;
    try {
        board.emplace(options);
    } catch (const PortError& e) {
        // The bridge is empty for --port and --sim, which makes PortFailure word a missing port by
        // its name.
        throw PortFailure(e, options.bridge);
    } catch (const ArgumentError& e) {
        throw UsageError(e.what(), {"`modelq ports` lists the ports"});
    }
    // A path or a link: the port it led to.
    if (g.port && board->Port() != *g.port) Note(Escaped(*g.port) + " is " + Escaped(board->Port()));
    // Switched on before the probe, so that the trace shows the probe's frames as well.
    if (g.trace) TraceFrames(*board);
    if (probe) {
        // A device of the bridge vendor may be no board of ours: it must say what it is.
        try {
            // Silence and an error reply both end the command here, before it has done anything
            // else with the device. Other exceptions pass through unchanged.
            const ProductInfo p = board->ReadProductInfo();
            Note("using " + Escaped(board->Port()) + " of the only attached bridge " + Escaped(options.bridge) +
                 ": board " + Escaped(p.typeName) + " " + Escaped(p.serialNumber));
        } catch (const TimeoutError& e) {
            throw ToolError(kExitFailure,
                            "no ModelQ board answers on " + board->Port() + " of the only attached bridge " +
                                options.bridge + " (" + e.what() + "): it may be another device",
                            BoardHints());
        } catch (const BoardError& e) {
            throw ToolError(kExitFailure,
                            "the device on " + board->Port() + " of the only attached bridge " + options.bridge +
                                " refuses the product query (" + e.what() + "): it may be another device",
                            BoardHints());
        }
    }
    // *board is the value inside the optional, which a plain return would try to copy; the move
    // hands the open board over.
    return std::move(*board);
}

}  // namespace modelq::tool
