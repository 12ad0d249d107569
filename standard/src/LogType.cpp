/*
 * A log type's level, text and visibility; every shorter constructor delegates to the
 * three-argument one, defaulting level to 0 and visible to true.
 */
#include "Orvane/Libraries/Standard/LogType.hpp"

#include <utility>

namespace Orvane::Libraries::Standard {

LogType::LogType(std::int32_t level, std::string text, bool visible) : lev(level), txt(std::move(text)), vsb(visible) {}
LogType::LogType(std::int32_t level, std::string text) : LogType(level, std::move(text), true) {}
// Keeps LogType(0, "x") unambiguous: otherwise 0 could become a string and the literal a bool.
// Null becomes empty text.
LogType::LogType(std::int32_t level, const char* text) : LogType(level, std::string(text ? text : ""), true) {}
LogType::LogType(std::string text, bool visible) : LogType(0, std::move(text), visible) {}
LogType::LogType(std::string text) : LogType(0, std::move(text), true) {}

std::int32_t LogType::Level() const noexcept { return lev; }
void LogType::Level(std::int32_t value) noexcept { lev = value; }
const std::string& LogType::Text() const noexcept { return txt; }
void LogType::Text(std::string value) { txt = std::move(value); }
bool LogType::Visible() const noexcept { return vsb; }
void LogType::Visible(bool value) noexcept { vsb = value; }

}  // namespace Orvane::Libraries::Standard
