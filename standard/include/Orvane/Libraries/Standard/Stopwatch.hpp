// A stopwatch on the monotonic clock: measures the time that passes while it
// runs, across any number of start/stop stretches.
#pragma once

#include <chrono>
#include <cstdint>

#include "Export.hpp"

namespace Orvane::Libraries::Standard {

class STANDARD_API Stopwatch {
public:
    using Clock = std::chrono::steady_clock;

    // Stopped, nothing measured.
    Stopwatch() noexcept = default;
    // A new stopwatch, already started.
    static Stopwatch StartNew() noexcept;

    // Begin or resume measuring; no effect while running.
    void Start() noexcept;
    // Pause, keeping what was measured; no effect while stopped.
    void Stop() noexcept;
    // Stop and clear what was measured.
    void Reset() noexcept;
    // Clear what was measured and start again.
    void Restart() noexcept;

    bool IsRunning() const noexcept;
    // Total measured time, the current running stretch included.
    std::chrono::nanoseconds Elapsed() const noexcept;
    // The same in whole milliseconds, rounded down.
    std::int64_t ElapsedMilliseconds() const noexcept;

private:
    Clock::duration elapsed{};
    Clock::time_point started{};
    bool running = false;
};

}  // namespace Orvane::Libraries::Standard
