// The modelq tool as a function: its exit code for a command line.
#pragma once

namespace modelq::tool {

int Main(int argc, char** argv);

}  // namespace modelq::tool
