// Virtual ModelQ board: speaks the board's side of the protocol on a
// pseudo-terminal, so that the kit can be used and tested without hardware.
// POSIX only (posix_openpt).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace modelq::sim {

// Product information that the board reports, and the fault switches.
struct BoardOptions {
    std::uint32_t HardwareVersion = 0x00010000;  // bytes 2.1.0 -> "1.0.0"
    std::uint32_t FirmwareVersion = 0x00010300;  // "1.3.0"
    std::string TypeName = "KR/T";               // shown text, 4 characters
    std::string SerialNumber = "0001";           // shown text, 4 characters
    bool Silent = false;                         // take every request, answer none (a board that does not reply)
    int ForcedError = -1;                        // 0..255: answer every frame with this error reply
    // Called with one line per received request and per fault (from the board's thread).
    std::function<void(const std::string&)> Log;
};

// What the board has seen and sent since it started.
struct BoardCounters {
    std::uint64_t FramesReceived = 0;    // complete frames with a good checksum
    std::uint64_t RepliesSent = 0;       // replies to requests, error replies included
    std::uint64_t ErrorRepliesSent = 0;  // error replies (command 0xFF)
    std::uint64_t PeriodicSent = 0;      // periodic control-value replies written to the line
    std::uint64_t PeriodicDropped = 0;   // periodic replies dropped because nobody read the line
};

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
    bool Running() const;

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
