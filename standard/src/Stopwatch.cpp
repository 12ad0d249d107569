/*
 * Measures time by banking finished runs in a total and adding the live run, counted from its
 * start point, whenever a reading is taken. The alarm check compares that same reading, in whole
 * milliseconds, with a limit, so it needs no timer.
 */
#include "Orvane/Libraries/Standard/Stopwatch.hpp"

#include "Orvane/Libraries/Standard/AlarmWatch.hpp"

namespace Orvane::Libraries::Standard {

Stopwatch Stopwatch::StartNew() noexcept {
    Stopwatch watch;
    watch.Start();
    return watch;
}

void Stopwatch::Start() noexcept {
    // A second start must not move the start point, or the time run so far would be lost.
    if (!running) {
        started = Clock::now();
        running = true;
    }
}

void Stopwatch::Stop() noexcept {
    if (running) {
        elapsed += Clock::now() - started;
        running = false;
    }
}

void Stopwatch::Reset() noexcept {
    elapsed = Clock::duration::zero();
    running = false;
}

void Stopwatch::Restart() noexcept {
    elapsed = Clock::duration::zero();
    started = Clock::now();
    running = true;
}

bool Stopwatch::IsRunning() const noexcept { return running; }

std::chrono::nanoseconds Stopwatch::Elapsed() const noexcept {
    Clock::duration total = elapsed;
    if (running) total += Clock::now() - started;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(total);
}

std::int64_t Stopwatch::ElapsedMilliseconds() const noexcept {
    // Rounds down: 1,999,999 ns gives 1.
    return std::chrono::floor<std::chrono::milliseconds>(Elapsed()).count();
}

std::int64_t AlarmWatch::AlarmMilliseconds() const noexcept { return alms; }
void AlarmWatch::AlarmMilliseconds(std::int64_t value) noexcept { alms = value; }
bool AlarmWatch::IsAlarm() const noexcept { return ElapsedMilliseconds() >= alms; }

}  // namespace Orvane::Libraries::Standard
