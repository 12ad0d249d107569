// mode, drive, stop, clear-encoder, echo and blink.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Commands.hpp"
#include "ExitCodes.hpp"
#include "Format.hpp"
#include "Interrupt.hpp"

namespace modelq::tool {

namespace {

// In the reply modes None and GetOnly the board carries out MotorControl and
// MotorStop without a reply; says so.
void NoteSilentMotorCommands(Board& board) {
    if (board.AnswersMotorCommands()) return;
    // The result is used without a check, so the configuration table must keep a parameter of this
    // name.
    const Parameter& replyMode = *FindParameter(ConfigParameters(), "ReplyMode");
    const auto mode = static_cast<std::uint8_t>(board.ReadParameter(replyMode));
    Note("ReplyMode is " + NameOf(replyMode.codes, mode) + " (" + TextsOf(replyMode.codes, mode) +
         "): the board does not answer motor commands");
}

}  // namespace

int RunMode(Board& board, const CommandLine& line) {
    // Without a mode on the command line this only reads; in both cases the mode shown is the one
    // the board call returned.
    const Mode mode = line.mode ? board.SetMode(*line.mode) : board.ReadMode();
    if (line.global.json)
        PrintJson(CodeJson(mode));
    else
        Print("mode " + ModeLine(mode));
    return kExitSuccess;
}

// Checks the value, sends the drive, and without a time ends there with the motor running. With a
// time it waits on the board, then stops the motor and reports. The JSON object is begun before
// the wait and printed once, on whichever path ends the command.
int RunDrive(Board& board, const CommandLine& line) {
    using Clock = std::chrono::steady_clock;
    const bool json = line.global.json;
    const std::int32_t value = line.drive;
    // The range is that of the board's ControlMethod: refused before anything else is asked.
    const DriveRange range = board.DriveLimits();
    CheckDriveValue(range.method, value);
    NoteSilentMotorCommands(board);
    const bool timed = line.seconds > 0;
    // With --for the motor is stopped at its end, or sooner on Ctrl-C,
    // termination or a closed terminal; without, it keeps running.
    std::optional<InterruptGuard> guard;
    // The guard has to be in place before Drive: a signal in between would otherwise end the
    // process by its default action, with no stop sent.
    if (timed)
        guard.emplace(board);
    else
        board.KeepMotorRunningOnClose();  // leaving it running is this command's job
    // Taken before Drive, so the time the command takes to be answered counts towards the driving
    // time.
    const auto start = Clock::now();
    // Stays empty when the board gives no reply or the wait for it is interrupted; the output
    // below then speaks of the requested value only.
    std::optional<std::int32_t> applied;
    try {
        applied = board.Drive(value);
    } catch (const Cancelled&) {
        // Interrupted while the drive was on its way: stopped below all the same.
    }

    const std::string unit = " in " + std::string(range.rawUnit);
    Json j{{"requested", value}};
    if (applied) {
        j["applied"] = *applied;
        j["display"] = FormatDrive(range.method, *applied);
        // The applied raw value times the range's scale, given only where the method is shown in
        // percent.
        if (range.shownUnit == "%") j["percent"] = *applied * range.scale;
    } else {
        j["reply"] = false;
    }
    if (!json) {
        if (applied)
            Print("motor output " + FormatDrive(range.method, *applied) + " (requested " + std::to_string(value) +
                  ", applied " + std::to_string(*applied) + unit + ")" +
                  (*applied != value ? " - held by the duty limits" : ""));
        else
            Print("motor output " + FormatDrive(range.method, value) + " requested (" + std::to_string(value) + unit +
                  "; no reply, see `modelq monitor --values Output`)");
        if (timed) Note("driving for " + Seconds(line.seconds) + ", Ctrl-C stops it sooner");
    }
    if (!timed) {
        if (json) PrintJson(j);
        return kExitSuccess;
    }

    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(line.seconds));
    // A wait on the board until the end, which the interrupt (Board::Interrupt)
    // ends at once; an error the board reports meanwhile is shown.
    try {
        // Each board error ends one wait, so the remainder is worked out again: with 2.5 s to
        // drive and an error after 1 s, the next wait is 1500 ms. Rounding up turns a last 0.4 ms
        // into 1 ms; rounding down would give waits of zero and a busy loop.
        for (auto now = Clock::now(); !InterruptGuard::Interrupted() && now < end; now = Clock::now())
            if (const std::optional<BoardErrorEvent> e =
                    board.WaitBoardError(std::chrono::ceil<std::chrono::milliseconds>(end - now)))
                Note("the board reported " + ErrorLine(e->code));
    } catch (const Cancelled&) {
        // Interrupted: the motor is stopped below.
    }
    const bool interrupted = InterruptGuard::Interrupted();
    // Cleared before Stop, because an interrupt still pending on the board would end the wait for
    // that command as well. This path is also taken after Ctrl-C, so the stop is sent either way.
    board.ClearInterrupt();
    board.Stop(line.brake);
    // Measured after Stop returns, so it includes the time the stop took and can exceed the time
    // asked for.
    const double ran = std::chrono::duration<double>(Clock::now() - start).count();
    if (json) {
        j["seconds"] = ran;
        j["stopped"] = true;
        j["brake"] = line.brake;
        j["interrupted"] = interrupted;
        PrintJson(j);
    } else {
        const CodeList zero = Codes("ZeroStateCodeList");
        // The state named comes from the brake option, not from a reading of the board.
        const auto state = static_cast<std::uint8_t>(line.brake ? ZeroState::MotorBrake : ZeroState::MotorFree);
        Print("motor stopped after " + Fixed(ran, 2) + " s" + (interrupted ? " (interrupted)" : "") + ": " +
              NameOf(zero, state) + " (" + TextsOf(zero, state) + ")");
    }
    return kExitSuccess;
}

int RunStop(Board& board, const CommandLine& line) {
    NoteSilentMotorCommands(board);
    // False means there was no controlled motor to stop. The mode is read to say why, and the
    // command still succeeds.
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
    // A failure leaves this function as an exception, so the success output is reached only after
    // the call has returned.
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
        // Two hex digits and the closing zero fit, since a byte never needs more than two.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!hex.empty()) hex += ' ';
        hex += buf;
    }
    // Compares length as well as content, so a shortened echo counts as different and gives the
    // failure exit code.
    const bool same = back == line.echo;
    if (line.global.json)
        PrintJson(Json{{"echo", back}, {"match", same}});
    else
        Print("echo " + (hex.empty() ? std::string("(no bytes)") : hex) +
              (same ? ": ok" : ": differs from what was sent"));
    return same ? kExitSuccess : kExitFailure;
}

int RunBlink(Board& board, const CommandLine& line) {
    // Shows the value the call returns, which need not be the one given on the command line.
    const int back = board.Blink(line.blink);
    if (line.global.json)
        PrintJson(Json{{"blink_period", back}});
    else
        Print("LED blink period " + std::to_string(back) + " (a raw value: the board's firmware decides its unit)");
    return kExitSuccess;
}

}  // namespace modelq::tool
