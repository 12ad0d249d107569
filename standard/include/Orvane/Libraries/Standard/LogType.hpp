// A category of log messages: a name, a level number and a visibility switch.
#pragma once

#include <cstdint>
#include <string>

#include "Export.hpp"

namespace Orvane::Libraries::Standard {

class STANDARD_API LogType {
public:
    LogType(std::int32_t level, std::string text, bool visible);
    LogType(std::int32_t level, std::string text);
    // Resolves LogType(0, "name"), which the two overloads below would make ambiguous.
    LogType(std::int32_t level, const char* text);
    LogType(std::string text, bool visible);
    explicit LogType(std::string text);

    // Level number; kept for the application, not read by the library.
    std::int32_t Level() const noexcept;
    void Level(std::int32_t value) noexcept;

    // The type's name.
    const std::string& Text() const noexcept;
    void Text(std::string value);

    // False hides the messages of this type from the logger's lines and count.
    bool Visible() const noexcept;
    void Visible(bool value) noexcept;

private:
    std::int32_t lev;
    std::string txt;
    bool vsb;
};

}  // namespace Orvane::Libraries::Standard
