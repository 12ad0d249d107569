// The tool: the command line checked, the board chosen and opened, the
// command run, and every failure turned into its message and exit code.
#include "Tool.hpp"

#include <cstdio>

#include "Commands.hpp"
#include "Errors.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"
#include "Options.hpp"
#include "Selection.hpp"

namespace modelq::tool {

// Goes to standard error like other notes, so results on standard output stay parseable.
void AnnounceModeSwitch(const ModeSwitch& change) { Note(change.message); }

namespace {

// A failure: its message and hints on standard error and, with --json, one
// object on standard output as well, for scripts.
int Fail(bool json, const char* kind, const std::string& message, const std::vector<std::string>& hints, ExitCode code,
         Json extra = Json::object()) {
    if (json) {
        Json error{{"kind", kind}};
        // Extra fields are merged before the message is set, so they can add to the object but not
        // replace its message.
        error.update(extra);
        error["message"] = message;
        PrintJson(Json{{"error", error}});
    }
    // The text goes out with --json too, so a person watching a script's log still sees it.
    Note(message);
    for (const std::string& hint : hints) Note(hint);
    // Handed back so that Main can report and return in one statement.
    return code;
}

// What to do when the board refuses a request for its mode.
std::vector<std::string> ModeHints(const BoardError& e) {
    // Stays empty for error codes other than the two handled here; Fail then prints the message
    // alone.
    std::vector<std::string> hints;
    if (e.Code() == ErrorCode::ModeRun) {
        if (const std::optional<Mode> needed = ModeNeeded(e.Request())) {
            // The sentence uses the mode's name as it is spelled, the suggested command its
            // lower-case form.
            std::string name = NameOf(*needed);
            std::string lower = name;
            // The cast to unsigned char matters: tolower is undefined for a negative char.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            hints.push_back(CommandName(e.Request()) + " needs " + name + " mode: switch with `modelq mode " + lower +
                            "`");
        } else {
            hints.push_back("the board's current mode does not take this command (see `modelq mode`)");
        }
    }
    if (e.Code() == ErrorCode::ConfigUser) hints.push_back("save user settings first with `modelq save`");
    return hints;
}

int Run(const CommandLine& line) {
    // Commands that run without a board opened here are dealt with first. Config is split: its
    // list returns at once, while its other uses break out and go on to the second switch.
    switch (line.command) {
    case Command::Ports: return RunPorts(line);
    case Command::Config:
        if (line.list) return RunParameterList(line);
        break;
    case Command::Reset:
    case Command::DefaultBoot: return RunBridge(line);
    default: break;
    }
    // Declared before the board and therefore destroyed after it, so the choice outlives the board
    // it opened.
    BoardChoice choice;
    Board board = choice.Open(line);
    switch (line.command) {
    case Command::Info: return RunInfo(board, line);
    case Command::Status: return RunStatus(board, line);
    case Command::Config: return RunConfig(board, line);
    case Command::Export: return RunExport(board, line);
    case Command::Save:
    case Command::Load:
    case Command::Defaults: return RunStore(board, line);
    case Command::Import: return RunImport(board, line);
    case Command::Mode: return RunMode(board, line);
    case Command::Drive: return RunDrive(board, line);
    case Command::Stop: return RunStop(board, line);
    case Command::ClearEncoder: return RunClearEncoder(board, line);
    case Command::Echo: return RunEcho(board, line);
    case Command::Blink: return RunBlink(board, line);
    case Command::Monitor: return RunMonitor(board, line);
    case Command::Step: return RunStep(board, line);
    case Command::Serve: return RunServe(board, line);
    // A command with no case in either switch ends here, after the board was opened. A new command
    // needs its case in the first switch if it must not open one.
    default: throw UsageError(std::string(NameOf(line.command)) + " is not part of this build");
    }
}

}  // namespace

int Main(int argc, char** argv) {
    // Found out before the real parse, because ParseCommandLine may throw and the handlers below
    // must already know which form the failure takes.
    bool json = AsksForJson(argc, argv);
    try {
        const std::optional<CommandLine> line = ParseCommandLine(argc, argv);
        if (!line) return kExitSuccess;  // the help or the version
        json = line->global.json;
        return Run(*line);
    } catch (const ToolError& e) {
        // Reason and port are added only when the error has a reason; otherwise the JSON object
        // holds just kind and message.
        Json extra = Json::object();
        if (!e.reason.empty()) extra = Json{{"reason", e.reason}, {"port", e.port}};
        // The kind follows from the exit code, so the two cannot disagree.
        return Fail(json, e.Code() == kExitUsage ? "usage" : "failure", e.what(), e.Hints(), e.Code(), extra);
    } catch (const BoardError& e) {
        const auto request = static_cast<std::uint8_t>(e.Request());
        const std::string message = "the board refused " + Describe(request) +
                                    (e.Detail().empty() ? "" : " of " + e.Detail()) + " with error " +
                                    Hex(static_cast<std::uint8_t>(e.Code())) + " " +
                                    (e.Name().empty() ? "(unknown)" : std::string(e.Name())) + ": " +
                                    (e.Japanese().empty() ? "(no text)" : Both(e.English(), e.Japanese()));
        // The code is a plain number in JSON, while the text above shows it in hexadecimal. The
        // board's text is kept in both languages under separate keys.
        return Fail(json, "error_reply", message, ModeHints(e), kExitFailure,
                    Json{{"request", CommandName(e.Request())},
                         {"code", static_cast<int>(e.Code())},
                         {"name", std::string(e.Name())},
                         {"text", std::string(e.Japanese())},
                         {"text_en", std::string(e.English())},
                         {"detail", e.Detail()}});
    } catch (const TimeoutError& e) {
        // With no request to name, the exception's own text is used; otherwise the message is
        // built from the request, the time waited and the port.
        const std::string message = e.Request() == modelq::Command::None
                                        ? std::string(e.what())
                                        : "no reply to " + Describe(static_cast<std::uint8_t>(e.Request())) +
                                              " within " + std::to_string(e.Timeout().count()) + " ms on " +
                                              Escaped(e.Port());
        return Fail(json, "timeout", message,
                    {"is the board powered and at this baud rate? try --timeout MS, or --trace to see the frames"},
                    kExitFailure);
    } catch (const PortError& e) {
        // Converted to a ToolError so that port failures share its wording, hints and reason.
        const ToolError failure = PortFailure(e);
        return Fail(json, "failure", failure.what(), failure.Hints(), kExitFailure,
                    Json{{"reason", failure.reason}, {"port", failure.port}});
    } catch (const ArgumentError& e) {
        // The client library's checks, which need the board (a drive value in
        // its ControlMethod): nothing was sent.
        return Fail(json, "usage", e.what(), {}, kExitUsage);
    } catch (const std::exception& e) {
        // Has to stay the last handler: the first match wins, and this one would take the more
        // specific exceptions derived from std::exception.
        return Fail(json, "failure", e.what(), {}, kExitFailure);
    }
}

}  // namespace modelq::tool
