/*
 * A log entry of type, text and time stamp, each readable and replaceable through a pair of
 * overloads.
 */
#include "Orvane/Libraries/Standard/LogMessage.hpp"

#include <utility>

namespace Orvane::Libraries::Standard {

// The stamp is taken at construction, not when the message enters a list; CreateDateTime(value)
// can replace it later.
LogMessage::LogMessage(std::string type, std::string text)
    : dat(std::chrono::system_clock::now()), typ(std::move(type)), txt(std::move(text)) {}

LogMessage::DateTime LogMessage::CreateDateTime() const noexcept { return dat; }
void LogMessage::CreateDateTime(DateTime value) noexcept { dat = value; }
const std::string& LogMessage::Type() const noexcept { return typ; }
void LogMessage::Type(std::string value) { typ = std::move(value); }
const std::string& LogMessage::Text() const noexcept { return txt; }
void LogMessage::Text(std::string value) { txt = std::move(value); }

}  // namespace Orvane::Libraries::Standard
