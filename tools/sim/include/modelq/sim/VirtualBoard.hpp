// Virtual ModelQ board: speaks the board's side of the protocol on a
// pseudo-terminal, so that the kit can be used and tested without hardware:
// a BoardModel behind the pseudo-terminal, served by a thread of its own.
// POSIX only (posix_openpt).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "modelq/sim/BoardModel.hpp"

namespace modelq::sim {

class VirtualBoard {
public:
    explicit VirtualBoard(BoardOptions options = {});
    ~VirtualBoard();
    VirtualBoard(const VirtualBoard&) = delete;
    VirtualBoard& operator=(const VirtualBoard&) = delete;

    // Opens the pseudo-terminal and starts the board's thread. Throws std::runtime_error.
    void Start();
    // Stops the thread and closes the pseudo-terminal; also done by the destructor.
    void Stop();

    // Port name to hand to the kit, "pts/N" (the device is /dev/pts/N).
    std::string PortName() const;
    std::string DevicePath() const;

    BoardCounters Counters() const;
    void SetSilent(bool silent);
    void SetForcedError(int code);  // -1: off

    // Board state, for tests and for the status line of modelq-sim.
    std::uint8_t Mode() const;
    std::uint8_t LastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Parses "X.Y.Z" (each 0..255) into the version number whose bytes 2, 1, 0 are X, Y, Z.
bool ParseVersion(const std::string& text, std::uint32_t* version);

}  // namespace modelq::sim
