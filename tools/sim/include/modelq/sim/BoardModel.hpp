// The board's side of the protocol without a line or a thread: bytes in,
// reply bytes out, on a clock that the caller gives. VirtualBoard runs one on
// a pseudo-terminal; a caller with a clock of its own (the fuzz target) feeds
// it bytes and time directly. Not thread-safe: one caller at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modelq/sim/Motor.hpp"

namespace modelq::sim {

// Product information that the board reports, and the fault switches.
struct BoardOptions {
    std::uint32_t HardwareVersion = 0x00010000;  // bytes 2.1.0 -> "1.0.0"
    std::uint32_t FirmwareVersion = 0x00010300;  // "1.3.0"
    std::string TypeName = "KR/T";               // shown text, 4 characters
    std::string SerialNumber = "0001";           // shown text, 4 characters
    bool Silent = false;                         // take every request, answer none (a board that does not reply)
    int ForcedError = -1;                        // 0..255: answer every frame with this error reply
    MotorParameters Motor{};                     // the motor behind the board (must pass CheckMotorParameters)
    std::optional<std::uint64_t> NoiseSeed{};    // encoder and current noise from this seed; none: no noise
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
    std::uint64_t PeriodsSkipped = 0;    // periods without periodic replies: the board was more than 10 behind
};

class BoardModel {
public:
    using Clock = std::chrono::steady_clock;

    // A board as it starts, its motor model's clock at `now`.
    BoardModel(BoardOptions options, Clock::time_point now);
    ~BoardModel();
    BoardModel(const BoardModel&) = delete;
    BoardModel& operator=(const BoardModel&) = delete;

    // Takes bytes that arrived at `now`, one at a time; every complete
    // request and every frame fault queues its reply on Output().
    void Receive(const std::uint8_t* bytes, std::size_t count, Clock::time_point now);
    // Does what is due at `now`: drops a frame left unfinished for longer
    // than the Timeout setting, runs the motor and its control loop up to
    // `now`, queues the periodic replies that are due. The motor runs in steps
    // of 100 µs on the board's own time, which starts at the `now` of the
    // constructor; a caller more than a second ahead of it (a process that was
    // stopped, a jump of a virtual clock) has the time beyond that second
    // skipped, the motor as it was.
    void Tick(Clock::time_point now);
    // How long a caller may wait for bytes before Tick has work: 0 to 200 ms.
    int PollTimeoutMs(Clock::time_point now) const;
    // Bytes to write to the line, oldest first; the caller erases what it wrote.
    // Whole frames only; replies stop queueing at 1 MiB, periodic ones at 64 KiB.
    std::vector<std::uint8_t>& Output();

    const BoardCounters& Counters() const;
    void SetSilent(bool silent);
    void SetForcedError(int code);  // -1: off
    std::uint8_t Mode() const;
    std::uint8_t LastError() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace modelq::sim
