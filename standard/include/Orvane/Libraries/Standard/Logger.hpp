// A bounded in-memory log: messages are logged by type name and read back as
// formatted lines, oldest first, showing only visible types and at most
// Capacity() lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Export.hpp"
#include "LogMessage.hpp"
#include "LogMessageList.hpp"
#include "LogTypeDictionary.hpp"

namespace Orvane::Libraries::Standard {

class STANDARD_API Logger {
public:
    Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // The registered types and the stored messages. The containers are shared:
    // setting one replaces the logger's object by the caller's (null throws
    // ArgumentException).
    std::shared_ptr<LogTypeDictionary> Types() const noexcept;
    void Types(std::shared_ptr<LogTypeDictionary> value);
    std::shared_ptr<LogMessageList> Messages() const noexcept;
    void Messages(std::shared_ptr<LogMessageList> value);

    // The date-time pattern of a line; 'type' and 'message' in it stand for
    // the message's type name and text. A new logger has
    // "HH:mm:ss.fff # <'type'> 'message'".
    const std::string& Format() const noexcept;
    void Format(std::string value);

    // Lines shown at most, and messages stored per registered type. A value
    // of 0 or less leaves room for no message and shows no line.
    std::int32_t Capacity() const noexcept;
    void Capacity(std::int32_t value) noexcept;

    // True: a full store drops its oldest message for the new one. False: the
    // new message is dropped.
    bool IsRotate() const noexcept;
    void IsRotate(bool value) noexcept;

    // Number of shown messages: the visible ones, at most Capacity().
    std::int32_t Count() const;
    // GetText().
    std::string Text() const;

    // Stores a new message stamped now. Throws InvalidOperationException when
    // no type is registered; the type name itself is not checked.
    void Logging(const std::string& type, const std::string& text);
    // Removes all stored messages; everything else stays.
    void Clear() noexcept;

    // One formatted line; "" for a message of a hidden type. An unregistered
    // type throws KeyNotFoundException; an index addresses the stored
    // messages, hidden ones included.
    std::string GetLine(const std::string& format, const std::shared_ptr<LogMessage>& item) const;
    std::string GetLine(const std::shared_ptr<LogMessage>& item) const;
    std::string GetLine(std::int32_t index) const;
    std::string GetLine(const std::string& format, std::int32_t index) const;

    // Up to count shown lines from shown line index on. Null when no line is
    // shown or index is at or past the last one; a negative index or count
    // throws ArgumentOutOfRangeException (only while lines are shown).
    std::optional<std::vector<std::string>> GetLines(const std::string& format, std::int32_t index,
                                                     std::int32_t count) const;
    std::optional<std::vector<std::string>> GetLines() const;
    std::optional<std::vector<std::string>> GetLines(std::int32_t index, std::int32_t count) const;
    std::optional<std::vector<std::string>> GetLines(const std::string& format) const;

    // The same window as one text, each line followed by the platform's line
    // separator (CR LF on Windows, LF elsewhere); "" when GetLines gives null.
    std::string GetText(const std::string& format, std::int32_t index, std::int32_t count) const;
    std::string GetText() const;
    std::string GetText(std::int32_t index, std::int32_t count) const;
    std::string GetText(const std::string& format) const;

private:
    std::int32_t GetCount() const;

    std::shared_ptr<LogTypeDictionary> typs;
    std::shared_ptr<LogMessageList> mess;
    std::string fmt;
    bool rtt;
    std::int32_t capa;
};

}  // namespace Orvane::Libraries::Standard
