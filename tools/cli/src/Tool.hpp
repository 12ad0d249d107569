// The modelq tool as a function: its exit code for a command line.
#pragma once

namespace modelq::tool {

// What --version prints.
inline constexpr char kVersionText[] = "modelq " MODELQ_VERSION;

int Main(int argc, char** argv);

}  // namespace modelq::tool
