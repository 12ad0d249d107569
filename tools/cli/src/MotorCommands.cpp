// mode, drive, stop, clear-encoder, echo and blink.
#include <cstdio>

#include "Commands.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"

namespace modelq::tool {

namespace {

// In the reply modes None and GetOnly the board carries out MotorControl and
// MotorStop without a reply; says so.
void NoteSilentMotorCommands(Board& board) {
    if (board.AnswersMotorCommands()) return;
    const Parameter& replyMode = *FindParameter(ConfigParameters(), "ReplyMode");
    const auto mode = static_cast<std::uint8_t>(board.ReadParameter(replyMode));
    Note("ReplyMode is " + NameOf(replyMode.codes, mode) + " (" + TextsOf(replyMode.codes, mode) +
         "): the board does not answer motor commands");
}

}  // namespace

int RunMode(Board& board, const CommandLine& line) {
    const Mode mode = line.mode ? board.SetMode(*line.mode) : board.ReadMode();
    if (line.global.json)
        PrintJson(CodeJson(mode));
    else
        Print("mode " + ModeLine(mode));
    return kExitSuccess;
}

int RunDrive(Board& board, const CommandLine& line) {
    const std::int32_t value = line.drive;
    // The range is that of the board's ControlMethod: refused before anything else is asked.
    const DriveRange range = board.DriveLimits();
    CheckDriveValue(range.method, value);
    NoteSilentMotorCommands(board);
    board.KeepMotorRunningOnClose();  // leaving it running is this command's job
    const std::optional<std::int32_t> applied = board.Drive(value);
    auto shown = [&](std::int32_t v) { return FormatDrive(range.method, v); };
    const std::string unit = " (" + std::string(range.rawUnit) + ")";
    if (!applied) {
        if (line.global.json)
            PrintJson(Json{{"requested", value}, {"reply", false}});
        else
            Print("motor output " + shown(value) + " requested (" + std::to_string(value) + unit +
                  "; no reply, see `modelq monitor --values Output`)");
        return kExitSuccess;
    }
    if (line.global.json) {
        Json j{{"requested", value}, {"applied", *applied}, {"display", FormatDrive(range.method, *applied)}};
        if (range.shownUnit == "%") j["percent"] = *applied * range.scale;
        PrintJson(j);
    } else {
        Print("motor output " + shown(*applied) + " (requested " + std::to_string(value) + ", applied " +
              std::to_string(*applied) + unit + ")" + (*applied != value ? " - held by the duty limits" : ""));
    }
    return kExitSuccess;
}

int RunStop(Board& board, const CommandLine& line) {
    NoteSilentMotorCommands(board);
    if (!board.Stop(line.brake)) {
        const Mode mode = board.ReadMode();
        if (line.global.json)
            PrintJson(Json{{"stopped", false}, {"mode", NameOf(mode)}});
        else
            Print("the motor is not under control (mode " + NameOf(mode) + "): nothing to stop");
        return kExitSuccess;
    }
    const CodeList zero = Codes("ZeroStateCodeList");
    const auto state = static_cast<std::uint8_t>(line.brake ? ZeroState::MotorBrake : ZeroState::MotorFree);
    if (line.global.json)
        PrintJson(Json{{"stopped", true}, {"brake", line.brake}});
    else
        Print("motor stopped: " + NameOf(zero, state) + " (" + TextsOf(zero, state) + ")");
    return kExitSuccess;
}

int RunClearEncoder(Board& board, const CommandLine& line) {
    board.ClearEncoder();
    if (line.global.json)
        PrintJson(Json{{"command", CommandName(modelq::Command::EncorderClear)}, {"ok", true}});
    else
        Print("encoder counts cleared");
    return kExitSuccess;
}

int RunEcho(Board& board, const CommandLine& line) {
    const std::vector<std::uint8_t> back = board.Echo(line.echo);
    std::string hex;
    for (std::uint8_t b : back) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!hex.empty()) hex += ' ';
        hex += buf;
    }
    const bool same = back == line.echo;
    if (line.global.json)
        PrintJson(Json{{"echo", back}, {"match", same}});
    else
        Print("echo " + (hex.empty() ? std::string("(no bytes)") : hex) +
              (same ? ": ok" : ": differs from what was sent"));
    return same ? kExitSuccess : kExitFailure;
}

int RunBlink(Board& board, const CommandLine& line) {
    const int back = board.Blink(line.blink);
    if (line.global.json)
        PrintJson(Json{{"blink_period", back}});
    else
        Print("LED blink period " + std::to_string(back));
    return kExitSuccess;
}

}  // namespace modelq::tool
