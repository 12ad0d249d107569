// modelq: talk to a ModelQ board from a terminal.
#include "Tool.hpp"

int main(int argc, char** argv) { return modelq::tool::Main(argc, argv); }
