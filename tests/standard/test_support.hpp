// Helpers shared by the standard library's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include <Orvane/Libraries/Standard.hpp>

namespace standard_test {

// A fixed point in time given in UTC, with the fraction in 100 ns units.
inline std::chrono::system_clock::time_point UtcTime(int y, unsigned mo, unsigned d, int h, int mi, int s,
                                                     std::int64_t ticks = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
           duration_cast<system_clock::duration>(duration<std::int64_t, std::ratio<1, 10000000>>{ticks});
}

// Sets the process's time zone rule and makes the C library re-read it.
inline void SetTimeZone(const char* rule) {
#if defined(_WIN32)
    _putenv_s("TZ", rule);
    _tzset();
#else
    setenv("TZ", rule, 1);
    tzset();
#endif
}

}  // namespace standard_test
