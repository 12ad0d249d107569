// A stopwatch with an alarm time: tells whether at least AlarmMilliseconds()
// have been measured.
#pragma once

#include <cstdint>

#include "Export.hpp"
#include "Stopwatch.hpp"

namespace Orvane::Libraries::Standard {

class STANDARD_API AlarmWatch : public Stopwatch {
public:
    // Stopped, nothing measured, alarm time 0.
    AlarmWatch() noexcept = default;

    // The alarm time in milliseconds; setting it leaves the stopwatch alone.
    std::int64_t AlarmMilliseconds() const noexcept;
    void AlarmMilliseconds(std::int64_t value) noexcept;

    // ElapsedMilliseconds() >= AlarmMilliseconds().
    bool IsAlarm() const noexcept;

private:
    std::int64_t alms = 0;
};

}  // namespace Orvane::Libraries::Standard
