/*
 * Turns argv into one checked CommandLine, or into nothing when only help or the version was asked
 * for. ParseCommandLine builds the parser from the tables kCommands and kGlobals and lets it store
 * what it reads in a Raw, numbers and names still as text. It then finds the chosen subcommand,
 * refuses leftover words, and hands the Raw to Check, which converts the texts that command uses
 * and throws a UsageError at the first that does not fit. ChoiceOf reads the finished line, since
 * for config the way to take a board depends on the options and not on the command alone.
 */
#include "Options.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "Commands.hpp"
#include "Errors.hpp"
#include "Format.hpp"
#include "Tool.hpp"
#include "Values.hpp"

#ifndef MODELQ_VERSION
#  error "MODELQ_VERSION must be defined by the build"
#endif

namespace modelq::tool {

namespace {

// One row per command, from which the subcommand, its help line and its board rule all come. A new
// command needs its row here, and when it has options also a case in ParseCommandLine, which
// registers them, and in Check, which converts them.
struct CommandSpec {
    Command command;
    const char* name;
    // The rule for the command as a whole; ChoiceOf overrides it for two forms of config.
    Choice choice;
    const char* description;
};

// clang-format off
constexpr CommandSpec kCommands[] = {
    {Command::Ports,        "ports",         Choice::NoBoard,    "list the serial ports with what the system knows about each, and the USB bridges"},
    {Command::Info,         "info",          Choice::OnlyBridge, "product information, mode and error of the board"},
    {Command::Status,       "status",        Choice::OnlyBridge, "mode, error and every control value in its unit, read once"},
    {Command::Config,       "config",        Choice::OnlyBridge, "all parameters as a table; `config NAME` shows one, `config NAME VALUE` sets it, `config --list` gives their ranges and units"},
    {Command::Save,         "save",          Choice::Explicit,   "save the current parameters as the user settings"},
    {Command::Load,         "load",          Choice::Explicit,   "load the saved user settings"},
    {Command::Defaults,     "defaults",      Choice::Explicit,   "load the initial settings"},
    {Command::Mode,         "mode",          Choice::Explicit,   "show the mode, or change it (Config, Control, Reset)"},
    {Command::Drive,        "drive",         Choice::Explicit,   "drive the motor (switches to Control mode first when needed); with --for S it stops after S seconds"},
    {Command::Stop,         "stop",          Choice::Explicit,   "stop the motor"},
    {Command::ClearEncoder, "clear-encoder", Choice::Explicit,   "clear the encoder counts"},
    {Command::Echo,         "echo",          Choice::Explicit,   "echo test with up to 6 bytes"},
    {Command::Blink,        "blink",         Choice::Explicit,   "set the LED blink period"},
    {Command::Monitor,      "monitor",       Choice::Explicit,   "show the control values live (periodic replies) for --for S or until Ctrl-C"},
    {Command::Step,         "step",          Choice::Explicit,   "a step response: drive to VALUE, capture the control values, show rise time, overshoot, settling and error"},
    {Command::Export,       "export",        Choice::OnlyBridge, "write the 21 parameters to a settings file (JSON)"},
    {Command::Import,       "import",        Choice::Explicit,   "set the parameters of a settings file that differ from the board's"},
    {Command::Reset,        "reset",         Choice::Explicit,   "reset the board through its USB bridge"},
    {Command::DefaultBoot,  "default-boot",  Choice::Explicit,   "restart the board in its default boot through its USB bridge"},
    {Command::Serve,        "serve",         Choice::Explicit,   "the dashboard: a page in the browser for this board, served on the loopback"},
};
// clang-format on

const CommandSpec& SpecOf(Command command) {
    // A linear search, so the order of the rows matters only for the help and for the fallback
    // below.
    for (const CommandSpec& s : kCommands)
        if (s.command == command) return s;
    // A command without a row gets the first one, ports, and with it Choice::NoBoard. Keep ports
    // first, and give each new enumerator its row.
    return kCommands[0];
}

// Footer of the main help, and the end of each subcommand's footer through GlobalHelp.
constexpr const char* kExitCodesHelp =
    "Exit codes: 0 success; 1 error reply, time-out, port failure, no board found; 2 usage.";

// The options of every command, which may stand before or after it.
struct GlobalSpec {
    // In CLI11's form, short and long name split by a comma. Check asks for "--port" and
    // "--serial" by their long names, so renaming one here means changing it there too.
    const char* names;
    const char* value;  // nullptr for a flag
    const char* description;
};

// clang-format off
constexpr GlobalSpec kGlobals[] = {
    {"-p,--port",  "NAME", "the board on this serial port: ttyUSB0, ttyUSB10, pts/3, /dev/ttyUSB0, a /dev/serial/by-id/ link, COM3"},
    {"--serial",   "SN",   "the board behind the USB bridge with this serial number"},
    {"--sim",      nullptr, "the virtual board embedded in the tool (simulated data)"},
    {"-b,--baud",  "RATE", "baud rate, 1 to 2147483647 (115200)"},
    {"--timeout",  "MS",   "milliseconds to wait for each reply, 1 to 600000 (500)"},
    {"--json",     nullptr, "print JSON for scripts"},
    {"--trace",    nullptr, "show every frame sent and received on standard error"},
    {"--lang",     "LANG",  "en or ja: the texts shown first, the other beside them where there is room (en)"},
};
// clang-format on

std::string GlobalHelp() {
    // This text goes into the footer of each subcommand, because the options are registered on the
    // app and not on the subcommands.
    std::string out = "Options of every command (before or after it):\n";
    for (const GlobalSpec& g : kGlobals) {
        // For the first row this gives "  -p,--port NAME", 16 characters and the widest of the
        // table together with the --baud row, so the 22 columns asked of Pad leave a gap before
        // the description.
        std::string left = std::string("  ") + g.names + (g.value ? std::string(" ") + g.value : "");
        out += Pad(left, 22) + g.description + "\n";
    }
    return out + kExitCodesHelp;
}

// The raw texts of the command line, before they are checked.
struct Raw {
    // Defaults are kept as text and go through the same range checks as typed values. They also
    // appear in the help texts, so change both together.
    std::string port, serial, baud = "115200", timeout = "500", lang = "en";
    bool sim = false, json = false, trace = false;
    // Several commands share a member: `single` holds the name of mode, the value of drive and
    // step, and the period of blink. That works because at most one subcommand is parsed per run.
    // "0" for `seconds` means no limit for drive and monitor.
    std::string name, single, seconds = "0", values, pulses = "1000", file, period, csv;
    std::string start, before = "0.2";
    // Optional, so that config can tell showing a parameter from setting it.
    std::optional<std::string> value;
    std::vector<std::string> bytes, allowHosts;
    std::string listen;
    bool brake = false, reconnect = false, dryRun = false, force = false, link = false, save = false, list = false;
};

// The typed options of the command that was given, from its raw texts.
void Check(const Raw& raw, CommandLine& line, const CLI::App& app) {
    // A reference into the line, so what is set here is already part of the result.
    GlobalOptions& g = line.global;
    // Asks whether the option was given, not whether its text is empty: `--port ""` is thus
    // refused instead of being taken for no --port at all.
    if (app.count("--port") > 0) {
        if (raw.port.empty())
            throw UsageError("--port names no port: give a port such as ttyUSB0 (see `modelq ports`)");
        g.port = raw.port;
    }
    if (app.count("--serial") > 0) {
        if (raw.serial.empty())
            throw UsageError("--serial names no bridge: give a bridge's serial number (see `modelq ports`)");
        g.serial = raw.serial;
    }
    g.sim = raw.sim;
    // Counts the ways of naming a board: `--sim --port COM3` gives 2 and is refused. A count of 0
    // passes, because whether a board must be named depends on the command, which ChoiceOf answers
    // later.
    if ((g.port ? 1 : 0) + (g.serial ? 1 : 0) + (g.sim ? 1 : 0) > 1)
        throw UsageError("give one of --port, --serial and --sim");
    // The upper limit is that of a signed 32-bit number, so the cast to the unsigned field loses
    // nothing.
    g.baud = static_cast<std::uint32_t>(ParseRange("--baud", raw.baud, 1, INT32_MAX));
    g.timeout = std::chrono::milliseconds(ParseRange("--timeout", raw.timeout, 1, 600000));
    g.json = raw.json;
    g.trace = raw.trace;
    if (raw.lang == "en")
        g.language = Language::English;
    else if (raw.lang == "ja")
        g.language = Language::Japanese;
    else
        throw UsageError("--lang takes en or ja, not '" + Escaped(raw.lang) + "'");
    // Comes after the --lang text is checked and before the command's own options, so the language
    // is already set when one of those is refused.
    SetLanguage(g.language);

    // Commands without options of their own, such as info, save or reset, end in the default case.
    // Members of the line that belong to other commands keep their defaults.
    switch (line.command) {
    case Command::Config:
        line.list = raw.list;
        // --list needs no board while a name or a value may, so the two forms are kept apart here;
        // ChoiceOf relies on it.
        if (line.list && (!raw.name.empty() || raw.value))
            throw UsageError("config --list shows every parameter: leave out the name and the value");
        // A value needs a parameter: an empty name with one is no parameter.
        if (!raw.name.empty() || raw.value) line.parameter = &ConfigParameterNamed(raw.name);
        // The pointer is set at this point, because the condition above also holds whenever a
        // value was given.
        if (raw.value) line.value = ParseParameterValue(*line.parameter, *raw.value);
        line.link = raw.link;
        // The link's own settings may cut the tool off the board: only when
        // asked, as import sets them.
        if (line.value && IsLinkParameter(*line.parameter) && !line.link)
            throw UsageError(std::string(line.parameter->name) +
                                 " is a setting of the link that the tool talks over: the board may stop answering "
                                 "on this port and baud rate once it is changed, so nothing was sent",
                             {"give --link to set it all the same"});
        // Refuses `config --link` and `config MasterID --link`: both only read, and reading a link
        // setting needs no permission.
        if (line.link && !line.value) throw UsageError("config --link sets a link setting: give its name and value");
        break;
    case Command::Mode:
        // Without a name the mode stays unset, which is how the line says to show the mode instead
        // of changing it.
        if (!raw.single.empty()) line.mode = ParseMode(raw.single);
        break;
    case Command::Drive:
        // Its range is that of the board's ControlMethod: the client library
        // checks it once the board is open, before anything moves.
        line.drive = static_cast<std::int32_t>(ParseRange("drive value", raw.single, INT32_MIN, INT32_MAX));
        // 0, also the default, means that the motor keeps running.
        line.seconds = ParseSeconds("--for", raw.seconds, 0, 1e9);
        line.brake = raw.brake;
        // The default and an explicit `--for 0` look the same here, and both are refused: with no
        // end to the drive there is no stop to brake.
        if (line.brake && line.seconds == 0)
            throw UsageError("drive --brake says how the motor stops after --for S: give --for too");
        break;
    case Command::Stop: line.brake = raw.brake; break;
    case Command::Echo:
        // Checked before the bytes are converted, so seven words give this message even if one of
        // them is no number. No bytes at all is accepted and leaves `echo` empty.
        if (raw.bytes.size() > 6)
            throw UsageError("echo takes at most 6 bytes, not " + std::to_string(raw.bytes.size()));
        for (const std::string& b : raw.bytes)
            line.echo.push_back(static_cast<std::uint8_t>(ParseRange("echo byte", b, 0, 255)));
        break;
    case Command::Blink:
        // The limits are those of the 16-bit field, negative numbers included, so the cast keeps
        // the value.
        line.blink = static_cast<std::int16_t>(ParseRange("blink period", raw.single, INT16_MIN, INT16_MAX));
        break;
    case Command::Monitor:
        line.seconds = ParseSeconds("--for", raw.seconds, 0, 1e9);
        line.values = ParseValueList(raw.values);
        // --period is registered on the subcommand, so the count is asked of it and not of the
        // app. When it is absent, `period` stays unset and the empty text is never parsed as a
        // number.
        if (app.get_subcommand("monitor")->count("--period") > 0)
            line.period = static_cast<std::uint16_t>(
                ParseRange("--period", raw.period, 1, ParameterOf(ConfigParameterIndex::ReplyPeriod).max));
        // An empty `csv` in the line means that no file is wanted, so an empty name that was typed
        // has to be refused here or it would pass for no --csv.
        if (app.get_subcommand("monitor")->count("--csv") > 0) {
            if (raw.csv.empty()) throw UsageError("--csv names no file");
            if (raw.csv == "-")
                throw UsageError("--csv takes a file: the samples go to standard output already (--json for scripts)");
            line.csv = raw.csv;
        }
        line.reconnect = raw.reconnect;
        // g.serial was filled above, before the switch. A port name or --sim does not satisfy
        // this.
        if (line.reconnect && !g.serial)
            throw UsageError("--reconnect needs --serial SN: an unplugged bridge may come back on another port");
        // monitor takes --pulses as status does, so the Status case must stay directly below.
        [[fallthrough]];
    case Command::Status:
        // 1 << 28 is 268435456, the limit that the help of --pulses writes out; it fits the 32-bit
        // field.
        line.pulses = static_cast<std::int32_t>(ParseRange("--pulses", raw.pulses, 1, 1 << 28));
        break;
    case Command::Step:
        // The drives' range is that of the board's ControlMethod: the client
        // library checks them once the board is open, before anything moves.
        line.drive = static_cast<std::int32_t>(ParseRange("step value", raw.single, INT32_MIN, INT32_MAX));
        // Left unset without --start, because 0 is a start value of its own: `--start 0` drives 0
        // first, while no --start leaves the motor as it is.
        if (!raw.start.empty())
            line.stepStart = static_cast<std::int32_t>(ParseRange("--start", raw.start, INT32_MIN, INT32_MAX));
        // Starts at 0.001 and not at 0, so step has no unlimited form as drive and monitor do.
        line.seconds = ParseSeconds("--for", raw.seconds, 0.001, 3600);
        line.stepBefore = ParseSeconds("--before", raw.before, 0, 60);
        if (app.get_subcommand("step")->count("--period") > 0)
            line.period = static_cast<std::uint16_t>(
                ParseRange("--period", raw.period, 1, ParameterOf(ConfigParameterIndex::ReplyPeriod).max));
        line.values = ParseValueList(raw.values);
        line.pulses = static_cast<std::int32_t>(ParseRange("--pulses", raw.pulses, 1, 1 << 28));
        if (app.get_subcommand("step")->count("--csv") > 0) {
            if (raw.csv.empty()) throw UsageError("--csv names no file: give the file to write the samples to");
            line.csv = raw.csv;
        }
        break;
    case Command::Serve:
        line.pulses = static_cast<std::int32_t>(ParseRange("--pulses", raw.pulses, 1, 1 << 28));
        line.listen = raw.listen;
        line.allowHosts = raw.allowHosts;
        // Takes the whole line, so it has to run after the address and the host names are filled
        // in.
        CheckServe(line);
        break;
    // Only the name is kept here; unlike import, export opens nothing while the command line is
    // checked.
    case Command::Export: line.file = raw.file; break;
    case Command::Import:
        line.file = raw.file;
        line.dryRun = raw.dryRun;
        line.force = raw.force;
        line.link = raw.link;
        line.save = raw.save;
        // Stands before the file is read, so contradicting flags are refused without touching the
        // file or standard input.
        if (line.dryRun && line.save)
            throw UsageError("--dry-run changes nothing, so it saves nothing: leave out --save");
        // The file is read and parsed now, so one that cannot be used is reported before a board
        // is involved. The line carries the parsed settings as well as the name.
        line.settings = ParseSettings(ReadSettingsFile(raw.file));
        break;
    default: break;
    }
}

}  // namespace

// The view points to a string literal in kCommands, so it stays valid for the whole run.
std::string_view NameOf(Command command) { return SpecOf(command).name; }
Choice ChoiceOf(const CommandLine& line) {
    // The table's row covers the forms of config that only read; the other two are picked out
    // first. Check refuses --list together with a value, so at most one of these two lines
    // applies.
    if (line.command == Command::Config && line.list) return Choice::NoBoard;
    if (line.command == Command::Config && line.value) return Choice::Explicit;
    return SpecOf(line.command).choice;
}

// Compares whole words and knows nothing of the grammar: `--json` counts wherever it stands, even
// as the value of another option.
bool AsksForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--json") return true;
    return false;
}

std::optional<CommandLine> ParseCommandLine(int argc, char** argv) {
    CLI::App app{
        "modelq: talk to a ModelQ motor driver board.\n"
        "Commands that only read (info, status, config without a value, export) take the only attached\n"
        "USB bridge when no board is named; every other command needs --port, --serial or --sim.",
        "modelq"};
    app.set_version_flag("--version", kVersionText);
    // Zero subcommands is allowed so that a missing command gets the tool's own message below. The
    // limit of one lets the options of different commands share members of Raw.
    app.require_subcommand(0, 1);
    app.allow_extras();  // unknown words and options are named below
    // Lets a subcommand pass an option it does not know up to the app, so `modelq info --json`
    // works like `modelq --json info`. CLI11 subcommands copy this setting and the one above when
    // they are created, so both must come before add_subcommand.
    app.fallthrough();
    // The options below are bound to members of this object, which must therefore stay in place
    // until the parse is over.
    Raw raw;
    // Exactly one of `text` and `flag` is given. Flags return first, so type_name never sees the
    // null `value` of their rows.
    auto global = [&](const GlobalSpec& g, std::string* text, bool* flag) {
        if (flag) return app.add_flag(g.names, *flag, g.description);
        return app.add_option(g.names, *text, g.description)->type_name(g.value);
    };
    // The rows are tied to members of Raw by index: 2, 5 and 6 are the flags, the others take a
    // text. Reordering kGlobals without these calls would store a text in the wrong member.
    global(kGlobals[0], &raw.port, nullptr);
    global(kGlobals[1], &raw.serial, nullptr);
    global(kGlobals[2], nullptr, &raw.sim);
    global(kGlobals[3], &raw.baud, nullptr);
    global(kGlobals[4], &raw.timeout, nullptr);
    global(kGlobals[5], nullptr, &raw.json);
    global(kGlobals[6], nullptr, &raw.trace);
    global(kGlobals[7], &raw.lang, nullptr);
    // Catches a row added or removed, but not two rows swapped.
    static_assert(std::size(kGlobals) == 8, "every global option is added above");

    const std::string globals = GlobalHelp();
    app.footer(kExitCodesHelp);
    std::vector<std::pair<CLI::App*, Command>> subcommands;
    for (const CommandSpec& spec : kCommands) {
        CLI::App* sub = app.add_subcommand(spec.name, spec.description);
        sub->footer(globals);
        // The app owns the subcommands; the pointers are kept to find out after the parse which
        // one was given.
        subcommands.emplace_back(sub, spec.command);
        switch (spec.command) {
        case Command::Config:
            sub->add_option("name", raw.name, "parameter name (Frequency) or index (0x20)");
            sub->add_option("value", raw.value, "new value: a number, or for coded parameters a constant name");
            sub->add_flag("--list", raw.list, "the parameters with their ranges and units, without a board");
            sub->add_flag("--link", raw.link,
                          "take a setting of the link itself: MasterInterface, MasterID or MasterBaudRate");
            // Replaces the footer set above, so the common options are appended again after the
            // list of parameters.
            sub->footer(ParameterListText() + "\n" + globals);
            break;
        case Command::Mode: sub->add_option("name", raw.single, "mode name (Config, Control, Reset) or code"); break;
        case Command::Drive:
            sub->add_option("value", raw.single,
                            "motor output in the unit of the board's ControlMethod (OpenLoop: tenths of a percent, "
                            "-1000 to 1000)")
                ->required();
            sub->add_option("--for", raw.seconds,
                            "drive for this many seconds, then stop the motor (also on Ctrl-C), 0 to 1e9 (0: keep "
                            "it running)");
            sub->add_flag("--brake", raw.brake, "with --for: stop braked instead of running free");
            break;
        case Command::Stop: sub->add_flag("--brake", raw.brake, "brake instead of letting it run free"); break;
        case Command::Echo: sub->add_option("bytes", raw.bytes, "0 to 6 bytes, 0 to 255, decimal or 0x hex"); break;
        case Command::Blink:
            sub->add_option("period", raw.single,
                            "blink period, -32768 to 32767: a raw value, whose unit the board's firmware decides")
                ->required();
            break;
        case Command::Monitor:
            sub->add_option("--for", raw.seconds, "stop after this many seconds, 0 to 1e9 (0: until Ctrl-C)");
            sub->add_option("--values", raw.values,
                            "comma-separated list: State,Output,Temperature,Current,Absolute,Relative");
            // The limit comes from the same table entry that Check uses, so help and check agree.
            sub->add_option("--period", raw.period,
                            "milliseconds between samples, 1 to " +
                                std::to_string(ParameterOf(ConfigParameterIndex::ReplyPeriod).max) +
                                ": sets ReplyPeriod first (the board's setting)")
                ->type_name("MS");
            sub->add_option("--csv", raw.csv, "also write every sample to this file as CSV")->type_name("FILE");
            sub->add_flag("--reconnect", raw.reconnect,
                          "with --serial: go on across an unplug of the bridge until it is back");
            // Adds --pulses to monitor too, matching the fall-through in Check.
            [[fallthrough]];
        case Command::Status:
            sub->add_option("--pulses", raw.pulses, "encoder pulses per revolution, 1 to 268435456 (1000)");
            break;
        case Command::Step:
            sub->add_option("value", raw.single,
                            "the target in the unit of the board's ControlMethod (OpenLoop: tenths of a percent, "
                            "Current: mA, Velocity: rpm, Position: counts, as the virtual board takes it)")
                ->required();
            // Has to be required: the default text "0" lies below the 0.001 that Check accepts for
            // step.
            sub->add_option("--for", raw.seconds, "seconds of samples after the step, 0.001 to 3600")->required();
            sub->add_option("--start", raw.start, "drive this first and hold it for --before (none: the motor as it is)");
            sub->add_option("--before", raw.before, "seconds of samples before the step, 0 to 60 (0.2)");
            sub->add_option("--period", raw.period, "ReplyPeriod of the samples in ms, 1 to 65535 (the ControlPeriod)");
            sub->add_option("--values", raw.values,
                            "comma-separated list of the control values to capture besides the measured one (all)");
            sub->add_option("--csv", raw.csv, "write the samples to this CSV file");
            sub->add_option("--pulses", raw.pulses, "encoder pulses per revolution, 1 to 268435456 (1000)");
            break;
        case Command::Serve:
            sub->add_option("--listen", raw.listen, "HOST:PORT to listen on (127.0.0.1:8080; port 0 takes a free one)");
            // The option may be repeated, and each name given is kept.
            sub->add_option("--allow-host", raw.allowHosts,
                            "a name besides the loopback that the browser's Host may carry")
                ->take_all();
            sub->add_option("--pulses", raw.pulses, "encoder pulses per revolution, 1 to 268435456 (1000)");
            break;
        case Command::Export:
            sub->add_option("file", raw.file, "the settings file to write; - for standard output")->required();
            break;
        case Command::Import:
            sub->add_option("file", raw.file, "the settings file to read; - for standard input")->required();
            sub->add_flag("--dry-run", raw.dryRun, "only show the differences");
            sub->add_flag("--force", raw.force, "take a file of a board of another type name");
            sub->add_flag("--link", raw.link, "also set MasterInterface, MasterID and MasterBaudRate, last");
            sub->add_flag("--save", raw.save, "save the parameters as the board's user settings afterwards");
            break;
        default: break;
        }
    }

    // CLI11 reports help and version by exceptions derived from ParseError, so their handlers must
    // stand before the general one or `--help` would end as a usage error. exit() prints the text;
    // its return value is not needed, as the empty result tells the caller that nothing is left to
    // run.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return std::nullopt;
    } catch (const CLI::CallForAllHelp& e) {
        app.exit(e);
        return std::nullopt;
    } catch (const CLI::CallForVersion& e) {
        app.exit(e);
        return std::nullopt;
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what(), {"see `modelq --help`"});
    }

    CommandLine line;
    CLI::App* chosen = nullptr;
    // At most one subcommand is parsed, so the loop needs no early end.
    for (const auto& [sub, command] : subcommands) {
        if (sub->parsed()) {
            chosen = sub;
            line.command = command;
        }
    }
    // What the parser did not take: an unknown option, or a word where a command should be.
    const std::vector<std::string> extras = app.remaining(true);
    // Only the first leftover is named. `modelq info --foo` gives "unknown option --foo for info",
    // `modelq foo` gives "unknown command 'foo'", and `modelq info foo` gives "unexpected 'foo'
    // after info".
    if (!extras.empty()) {
        const std::string& first = extras.front();
        // A lone "-" counts as a word, not as an option, since export and import use it for the
        // standard streams.
        if (first.size() > 1 && first[0] == '-')
            throw UsageError(
                "unknown option " + Escaped(first) + (chosen ? " for " + chosen->get_name() : std::string()),
                {"see `modelq " + (chosen ? chosen->get_name() + " " : std::string()) + "--help`"});
        if (chosen == nullptr)
            throw UsageError("unknown command '" + Escaped(first) + "'", {"the commands are in `modelq --help`"});
        throw UsageError("unexpected '" + Escaped(first) + "' after " + chosen->get_name(),
                         {"see `modelq " + chosen->get_name() + " --help`"});
    }
    // Reached when everything was understood but no command was among it, as in `modelq --sim`.
    // Testing the leftovers first gives a mistyped command its own message.
    if (chosen == nullptr) throw UsageError("a command is required", {"the commands are in `modelq --help`"});
    Check(raw, line, app);
    return line;
}

}  // namespace modelq::tool
