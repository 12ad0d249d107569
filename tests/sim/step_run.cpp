// Prints the periodic replies of one closed-loop step of the virtual board on
// a virtual clock, one line per millisecond from the period whose loop took
// the target, for the reference integration (reference_test.py):
//
//   sim_step_run METHOD TARGET P I D MS [modelq-sim options]
//
// Lines: ms,state,output,current,absolute,relative (raw values).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clocked_board.hpp"
#include "modelq/sim/CommandLine.hpp"

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: sim_step_run METHOD TARGET P I D MS [modelq-sim options]\n");
        return 2;
    }
    const modelq::sim::ParsedCommandLine parsed =
        modelq::sim::ParseCommandLine("sim_step_run", std::vector<std::string>(argv + 7, argv + argc));
    if (parsed.exitCode >= 0) {
        std::fputs(parsed.err.c_str(), stderr);
        return 2;
    }
    using C = QFMT_PARA_CONFIG_PARAM;
    simtest::ClockedBoard b(parsed.options.board);
    b.Set(0x30, &C::ControlMethod, static_cast<std::uint8_t>(std::atoi(argv[1])));
    b.Set(0x32, &C::ProportionalGain, static_cast<std::uint16_t>(std::atoi(argv[3])));
    b.Set(0x33, &C::IntegralGain, static_cast<std::uint16_t>(std::atoi(argv[4])));
    b.Set(0x34, &C::DerivativeGain, static_cast<std::uint16_t>(std::atoi(argv[5])));
    b.Set(0x31, &C::ControlPeriod, std::uint16_t{1});
    b.Set(0x36, &C::ReplyPeriod, std::uint16_t{1});
    b.Mode(3);
    b.StartSamples();
    b.Run(10);
    b.Samples().clear();
    b.Drive(std::atoi(argv[2]));
    const int ms = std::atoi(argv[6]);
    b.Run(ms + 1);
    int k = 0;
    for (const simtest::Sample& s : b.Samples()) {
        if (k == 0 && s.values.State != 3) continue;
        if (k == ms) break;
        std::printf("%d,%u,%d,%u,%d,%d\n", k++, s.values.State, s.values.Output, s.values.Current, s.values.Absolute,
                    s.values.Relative);
    }
    return 0;
}
