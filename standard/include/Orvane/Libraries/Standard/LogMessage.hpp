// One log message: its time stamp, the name of its type and its text.
#pragma once

#include <chrono>
#include <string>

#include "Export.hpp"

namespace Orvane::Libraries::Standard {

class STANDARD_API LogMessage {
public:
    using DateTime = std::chrono::system_clock::time_point;

    // Stamped with the current time, taken once here.
    LogMessage(std::string type, std::string text);

    // When the message was made. A point in time; the logger shows it in the
    // local time zone.
    DateTime CreateDateTime() const noexcept;
    void CreateDateTime(DateTime value) noexcept;

    // The name of the message's type (looked up only when the log is read).
    const std::string& Type() const noexcept;
    void Type(std::string value);

    const std::string& Text() const noexcept;
    void Text(std::string value);

private:
    DateTime dat;
    std::string typ;
    std::string txt;
};

}  // namespace Orvane::Libraries::Standard
