// libFuzzer target: the virtual board's command line (modelq-sim's options,
// the motor presets, parameters and motor file) fed arbitrary arguments.
//
// Input: the arguments, separated by NUL bytes, up to the first 0xFF byte;
// what follows is the text of every file that --motor-file names.
//
// Checked: the outcome is run (-1), help (0, with text on standard output) or
// a usage error (2, with its message on standard error); options taken to run
// hold a serial number and a type name of 4 characters, a forced error of
// -1 to 255, motor parameters that pass their checks; a motor built from
// them, driven at full duty and braked, keeps finite states; a board built
// with them starts in Config mode.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modelq/sim/BoardModel.hpp"
#include "modelq/sim/CommandLine.hpp"
#include "modelq/sim/Motor.hpp"
#include "check.hpp"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* const end = data + size;
    const std::uint8_t* const split = std::find(data, end, 0xFF);
    std::vector<std::string> args;
    for (const std::uint8_t* at = data; at < split;) {
        const std::uint8_t* stop = std::find(at, split, 0);
        args.emplace_back(reinterpret_cast<const char*>(at), static_cast<std::size_t>(stop - at));
        at = stop + 1;
    }
    const std::string file = split == end ? std::string() : std::string(split + 1, end);
    const auto read = [&](const std::string& path, std::string& error) -> std::optional<std::string> {
        if (path == "missing") {
            error = "cannot read missing";
            return std::nullopt;
        }
        return file;
    };

    const modelq::sim::ParsedCommandLine parsed = modelq::sim::ParseCommandLine("modelq-sim", args, read);
    Check(parsed.exitCode == -1 || parsed.exitCode == 0 || parsed.exitCode == 2);
    if (parsed.exitCode == 0) Check(!parsed.out.empty());
    if (parsed.exitCode == 2) Check(!parsed.err.empty());
    if (parsed.exitCode != -1) return 0;

    const modelq::sim::BoardOptions& o = parsed.options.board;
    Check(o.SerialNumber.size() == 4 && o.TypeName.size() == 4);
    Check(o.ForcedError >= -1 && o.ForcedError <= 255);
    Check(modelq::sim::CheckMotorParameters(o.Motor).empty());

    modelq::sim::Motor motor(o.Motor);
    for (int k = 0; k < 200; ++k)
        motor.Step(k < 100 ? modelq::sim::Motor::Bridge::Driven : modelq::sim::Motor::Bridge::Brake, 1.0);
    Check(std::isfinite(motor.Current()) && std::isfinite(motor.Speed()) && std::isfinite(motor.Counts()) &&
          std::isfinite(motor.Temperature()));

    modelq::sim::BoardModel board(o, std::chrono::steady_clock::time_point{});
    Check(board.Mode() == 2);
    return 0;
}
