// Log messages in the order in which they were added, addressed by position
// (0 is the oldest). Removing the oldest message and appending a new one are
// constant-time, so a bounded log can rotate at any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Export.hpp"
#include "LogMessage.hpp"

namespace Orvane::Libraries::Standard {

class Logger;

class STANDARD_API LogMessageList {
public:
    LogMessageList() noexcept;
    ~LogMessageList();
    LogMessageList(const LogMessageList&) = delete;
    LogMessageList& operator=(const LogMessageList&) = delete;

    // The message at index; an index outside 0 to Count() - 1 throws
    // ArgumentOutOfRangeException.
    std::shared_ptr<LogMessage> Item(std::int32_t index) const;
    // Puts item at index in place of the message there; same range check.
    // A null item throws ArgumentException.
    void Item(std::int32_t index, std::shared_ptr<LogMessage> item);

    // Room for messages before the storage must grow; no limit on Count().
    // Setting it reallocates to exactly that room and keeps the messages; a
    // value below Count() throws ArgumentOutOfRangeException. The storage
    // doubles (starting at 4) when an Add finds it full.
    std::int32_t Capacity() const noexcept;
    void Capacity(std::int32_t value);

    std::int32_t Count() const noexcept;
    // Removes all messages; the room stays.
    void Clear() noexcept;

    // Appends a new message stamped now, or the given object itself (a null
    // item throws ArgumentException).
    void Add(const std::string& type, const std::string& text);
    void Add(std::shared_ptr<LogMessage> item);

    // Removes the first position holding the same object as position index
    // (range-checked as Item).
    void Remove(std::int32_t index);
    // Removes the first position holding this very object; absent: nothing.
    void Remove(const std::shared_ptr<LogMessage>& item);
    // Removes the first (oldest) message whose Type equals type and whose
    // Text equals text; none: nothing.
    void Remove(const std::string& type, const std::string& text);

    // First (oldest) / last (newest) message whose Type equals type exactly;
    // null when there is none.
    std::shared_ptr<LogMessage> Find(const std::string& type) const;
    std::shared_ptr<LogMessage> FindLast(const std::string& type) const;
    bool Exists(const std::string& type) const;

private:
    friend class Logger;
    using Slot = std::shared_ptr<LogMessage>;

    Slot& At(std::size_t position) const noexcept {
        std::size_t j = head + position;
        return items[j >= room ? j - room : j];
    }
    void CheckIndex(std::int32_t index) const;
    void Reallocate(std::size_t room);
    void Append(Slot item);
    void RemoveAt(std::size_t position) noexcept;

    // items: a ring over raw storage; positions 0 .. size-1 start at head.
    Slot* items = nullptr;
    std::size_t room = 0;
    std::size_t head = 0;
    std::size_t size = 0;
};

}  // namespace Orvane::Libraries::Standard
