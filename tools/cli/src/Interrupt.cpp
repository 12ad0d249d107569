/*
 * Connects process signals to one board: the handler sets a flag for the command to poll and ends
 * the board's waits. Flag, board and saved handlers are globals, so only one guard may live at a
 * time.
 */
#include "Interrupt.hpp"

#include <atomic>
#include <csignal>
#include <cstddef>

namespace modelq::tool {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
// The board whose waits an interrupt ends.
std::atomic<Board*> g_board{nullptr};

void OnInterrupt(int) {
    g_interrupted = 1;
    if (Board* board = g_board.load()) board->Interrupt();
}

#ifdef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif
constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
void (*g_previous[kCount])(int) = {};

}  // namespace

InterruptGuard::InterruptGuard(Board& board) {
    g_interrupted = 0;
    // Set before the handlers go in, so that even the first signal finds its board.
    g_board = &board;
    for (std::size_t i = 0; i < kCount; ++i) g_previous[i] = std::signal(kSignals[i], OnInterrupt);
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

InterruptGuard::~InterruptGuard() {
    // The old handlers return before the board is forgotten.
    for (std::size_t i = 0; i < kCount; ++i) std::signal(kSignals[i], g_previous[i]);
    g_board = nullptr;
}

bool InterruptGuard::Interrupted() { return g_interrupted != 0; }

}  // namespace modelq::tool
