// The options of modelq-sim (CLI11), checked into BoardOptions.
#include "modelq/sim/CommandLine.hpp"

#include <CLI/CLI.hpp>

#include <charconv>
#include <fstream>
#include <sstream>

#include "modelq/sim/VirtualBoard.hpp"

namespace modelq::sim {
namespace {

// Puts the separator before each name once the text is non-empty, so there is no trailing comma;
// an empty list gives an empty string.
std::string Join(const std::vector<std::string_view>& names) {
    std::string text;
    for (const auto name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// 0 to 255, decimal or 0x hexadecimal.
std::optional<int> ErrorCode(const std::string& text) {
    // The prefix counts only with something after it: "0x26" skips two characters and gives 38,
    // while a bare "0x" is read as decimal, stops at the x and is refused. A leading zero alone
    // stays decimal, so "010" is 10.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* at = text.data() + (hex ? 2 : 0);
    const char* const end = text.data() + text.size();
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(at, end, value, hex ? 16 : 10);
    // Requiring the scan to end at the last character refuses trailing text such as "12a"; an
    // empty string, a sign or a number too large for unsigned is refused as well.
    if (at == end || error != std::errc() || stop != end || value > 255) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

// `error` is written only when the file can't be opened. An empty file gives an empty string, not
// nullopt.
std::optional<std::string> ReadTextFileFromDisk(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ParsedCommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& args,
                                   const ReadTextFile& read) {
    ParsedCommandLine parsed;
    // A reference into the result, so options bound to its fields are stored there directly by the
    // parser; the others go through locals and are converted after parsing.
    BoardOptions& options = parsed.options.board;
    std::string hardware = "1.0.0", firmware = "1.3.0", error, preset = "small", motorFile;
    std::vector<std::string> motorSets;
    std::uint64_t seed = 0;

    CLI::App app{
        "Virtual ModelQ board: answers the board's protocol on a pseudo-terminal, with a motor behind it.\n"
        "Prints the port name to use (pts/N), e.g. `modelq --port pts/N info`, and runs until stopped."};
    app.name(program);
    app.add_option("--serial", options.SerialNumber, "serial number, 4 characters")
        ->default_val(options.SerialNumber)
        ->check([](const std::string& s) { return s.size() == 4 ? std::string() : "must have 4 characters"; });
    app.add_option("--type", options.TypeName, "type name (last 4 characters of the model name)")
        ->default_val(options.TypeName)
        ->check([](const std::string& s) { return s.size() == 4 ? std::string() : "must have 4 characters"; });
    auto version = [](const std::string& s) {
        std::uint32_t v;
        return ParseVersion(s, &v) ? std::string() : "expected X.Y.Z with parts 0..255";
    };
    app.add_option("--hardware", hardware, "hardware version X.Y.Z")->default_val(hardware)->check(version);
    app.add_option("--firmware", firmware, "firmware version X.Y.Z")->default_val(firmware)->check(version);
    app.add_flag("--silent", options.Silent, "take requests but never answer (to try time-outs)");
    app.add_option("--error", error, "answer every request with this error code, 0 to 255 (e.g. 0x26)")
        ->type_name("CODE")
        ->check([](const std::string& s) { return ErrorCode(s) ? std::string() : "expected 0 to 255"; });
    app.add_option("--motor", preset, "the motor: " + Join(MotorPresetNames()))
        ->type_name("PRESET")
        ->default_val(preset)
        ->check([](const std::string& s) {
            return MotorPreset(s) ? std::string() : "expected one of " + Join(MotorPresetNames());
        });
    app.add_option("--motor-file", motorFile, "motor parameters as key = value lines, over the preset")
        ->type_name("FILE");
    app.add_option("--motor-set", motorSets, "one motor parameter over the preset and the file")
        ->type_name("KEY=VALUE");
    app.add_option("--noise", seed, "encoder and current noise from this seed")->type_name("SEED");
    app.add_flag("-v,--verbose", parsed.options.verbose, "log every request and error reply on standard error");

    std::ostringstream out, err;
    try {
        // CLI11 takes a vector of arguments in reverse order and consumes it from the back.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as an exception, with exit code 0; every real parse
        // error is folded into 2, the code `usage` gives too.
        parsed.exitCode = app.exit(e, out, err) == 0 ? 0 : 2;
        parsed.out = out.str();
        parsed.err = err.str();
        return parsed;
    }
    auto usage = [&](const std::string& message) {
        parsed.exitCode = 2;
        parsed.err = message + "\nRun with --help for more information.\n";
        return parsed;
    };
    ParseVersion(hardware, &options.HardwareVersion);
    ParseVersion(firmware, &options.FirmwareVersion);
    // The checks above have already accepted these strings, so the dereferences here and for the
    // preset hold a value. An empty `error` means the option wasn't given, which keeps 0 usable as
    // a code.
    if (!error.empty()) options.ForcedError = *ErrorCode(error);
    options.Motor = *MotorPreset(preset);
    // Later sources overwrite earlier ones: with the hoist preset's load torque of 0.03, a file
    // line `load_torque = 0.05` and `--motor-set load_torque=0`, the motor gets 0.
    if (!motorFile.empty()) {
        std::string why;
        const std::optional<std::string> text = read(motorFile, why);
        if (!text) return usage("--motor-file: " + why);
        const std::string problem = ReadMotorFile(options.Motor, *text);
        if (!problem.empty()) return usage("--motor-file " + motorFile + ", " + problem);
    }
    for (const std::string& set : motorSets) {
        // Splits at the first '=' and trims nothing, unlike the file reader: "inertia = 1" looks
        // up a key with a trailing space and fails.
        const std::size_t eq = set.find('=');
        if (eq == std::string::npos) return usage("--motor-set: expected KEY=VALUE, not '" + set + "'");
        const std::string problem = SetMotorParameter(options.Motor, set.substr(0, eq), set.substr(eq + 1));
        if (!problem.empty()) return usage("--motor-set: " + problem);
    }
    // Limits that tie parameters together are tested only once all sources are applied, so their
    // order can't cause a false refusal. With ambient 50 and hysteresis 10, a limit of 60 fails
    // and 61 passes.
    const std::string problem = CheckMotorParameters(options.Motor);
    if (!problem.empty()) return usage("motor: " + problem);
    // Counting the option, not testing the seed, keeps `--noise 0` distinct from no noise option.
    if (app.count("--noise") != 0) options.NoiseSeed = seed;
    return parsed;
}

}  // namespace modelq::sim
