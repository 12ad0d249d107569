// modelq: talk to a ModelQ board from a terminal.
#include <cstdio>
#include <cstring>

#include "Tool.hpp"

int main(int argc, char** argv) {
    // The version alone needs nothing of the command line's parser, whose
    // building is most of what the tool's own code costs at its start.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts(modelq::tool::kVersionText);
        return 0;
    }
    return modelq::tool::Main(argc, argv);
}
