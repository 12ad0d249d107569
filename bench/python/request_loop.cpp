// The C++ side of the Python round-trip benchmark: `count` ModeGet requests
// through modelq::Board::Request on the given port, after `warmup` more.
// Prints the wall and CPU microseconds per round trip: "wall_us cpu_us".
#include <modelq/Board.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT COUNT WARMUP\n", argv[0]);
        return 2;
    }
    try {
        modelq::Board board({.port = argv[1]});
        const long count = std::atol(argv[2]), warmup = std::atol(argv[3]);
        modelq::Record request;
        QfmtInitDataFormat(&request);
        request.Command = 0x06;  // ModeGet
        for (long i = 0; i < warmup; ++i) board.Request(request);
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i) board.Request(request);
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        std::printf("%.3f %.3f\n", wall.count() * 1e6 / count, (CpuSeconds() - cpu) * 1e6 / count);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
