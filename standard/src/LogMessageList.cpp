/*
 * Stores shared log messages in a ring buffer over raw memory: head marks the oldest slot, and
 * positions count forward from it, wrapping at room. Append and Reallocate construct slots in
 * place, while RemoveAt and Clear destroy them by hand, so exactly size slots are alive between
 * calls. Members taking an index or a pointer check it first, because Append and RemoveAt check
 * neither.
 */
#include "Orvane/Libraries/Standard/LogMessageList.hpp"

#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "Orvane/Libraries/Standard/Exceptions.hpp"

namespace Orvane::Libraries::Standard {

namespace {
using Alloc = std::allocator<std::shared_ptr<LogMessage>>;
// Count and Capacity report std::int32_t, so the store must not outgrow that type.
constexpr std::size_t kMaxItems = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
constexpr std::size_t kFirstRoom = 4;
}  // namespace

LogMessageList::LogMessageList() noexcept = default;

LogMessageList::~LogMessageList() {
    Clear();
    if (items) Alloc().deallocate(items, room);
}

void LogMessageList::CheckIndex(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= size)
        throw ArgumentOutOfRangeException(
            "index", "Index was out of range. Must be non-negative and less than the size of the collection.");
}

// newRoom must be at least size. Allocation comes first, so if it throws the list is unchanged.
// The messages land in order from slot 0, which is why head becomes 0; items, room and head keep
// their old values until the loop has finished reading through At.
void LogMessageList::Reallocate(std::size_t newRoom) {
    Slot* fresh = newRoom ? Alloc().allocate(newRoom) : nullptr;
    for (std::size_t i = 0; i < size; ++i) {
        Slot& old = At(i);
        ::new (static_cast<void*>(fresh + i)) Slot(std::move(old));
        old.~Slot();
    }
    if (items) Alloc().deallocate(items, room);
    items = fresh;
    room = newRoom;
    head = 0;
}

void LogMessageList::Append(Slot item) {
    if (size == room) {
        if (size >= kMaxItems) throw std::length_error("too many log messages");
        std::size_t grown = room ? room * 2 : kFirstRoom;
        // Room grows 4, 8, 16 and so on; doubling 1073741824 would give 2147483648, one too many,
        // so it is cut to 2147483647.
        Reallocate(grown > kMaxItems ? kMaxItems : grown);
    }
    ::new (static_cast<void*>(&At(size))) Slot(std::move(item));
    ++size;
}

void LogMessageList::RemoveAt(std::size_t position) noexcept {
    // Close the gap from whichever end is nearer; dropping the oldest only
    // advances the head.
    if (position < size / 2) {
        // Removing position 1 of 5 moves the message at 0 into 1, destroys slot 0 and advances
        // head, so the old position 2 becomes 1. Position 3 would instead pull 4 down and leave
        // head alone.
        for (std::size_t i = position; i > 0; --i) At(i) = std::move(At(i - 1));
        At(0).~Slot();
        head = head + 1 == room ? 0 : head + 1;
    } else {
        for (std::size_t i = position; i + 1 < size; ++i) At(i) = std::move(At(i + 1));
        At(size - 1).~Slot();
    }
    if (--size == 0) head = 0;
}

std::shared_ptr<LogMessage> LogMessageList::Item(std::int32_t index) const {
    CheckIndex(index);
    return At(static_cast<std::size_t>(index));
}

void LogMessageList::Item(std::int32_t index, std::shared_ptr<LogMessage> item) {
    if (!item) throw ArgumentException("value", "Value cannot be null.");
    CheckIndex(index);
    At(static_cast<std::size_t>(index)) = std::move(item);
}

std::int32_t LogMessageList::Capacity() const noexcept { return static_cast<std::int32_t>(room); }

void LogMessageList::Capacity(std::int32_t value) {
    // Shrinking never drops messages: a value below size throws. Zero is accepted for an empty
    // list and releases the buffer.
    if (value < 0 || static_cast<std::size_t>(value) < size)
        throw ArgumentOutOfRangeException("value", "capacity was less than the current size.");
    if (static_cast<std::size_t>(value) != room) Reallocate(static_cast<std::size_t>(value));
}

std::int32_t LogMessageList::Count() const noexcept { return static_cast<std::int32_t>(size); }

// Keeps the buffer and its room for reuse; the destructor frees it separately.
void LogMessageList::Clear() noexcept {
    for (std::size_t i = 0; i < size; ++i) At(i).~Slot();
    size = 0;
    head = 0;
}

void LogMessageList::Add(const std::string& type, const std::string& text) {
    Append(std::make_shared<LogMessage>(type, text));
}

void LogMessageList::Add(std::shared_ptr<LogMessage> item) {
    if (!item) throw ArgumentException("item", "Value cannot be null.");
    Append(std::move(item));
}

void LogMessageList::Remove(std::int32_t index) {
    CheckIndex(index);
    // Removes the first slot holding the same message object, which may lie before index: with A,
    // B, A stored, Remove(2) takes out position 0.
    const LogMessage* target = At(static_cast<std::size_t>(index)).get();
    for (std::size_t i = 0; i < size; ++i) {
        if (At(i).get() == target) {
            RemoveAt(i);
            return;
        }
    }
}

void LogMessageList::Remove(const std::shared_ptr<LogMessage>& item) {
    if (!item) return;
    const LogMessage* target = item.get();
    for (std::size_t i = 0; i < size; ++i) {
        if (At(i).get() == target) {
            RemoveAt(i);
            return;
        }
    }
}

void LogMessageList::Remove(const std::string& type, const std::string& text) {
    for (std::size_t i = 0; i < size; ++i) {
        const LogMessage& m = *At(i);
        if (m.Type() == type && m.Text() == text) {
            RemoveAt(i);
            return;
        }
    }
}

std::shared_ptr<LogMessage> LogMessageList::Find(const std::string& type) const {
    for (std::size_t i = 0; i < size; ++i)
        if (At(i)->Type() == type) return At(i);
    return nullptr;
}

std::shared_ptr<LogMessage> LogMessageList::FindLast(const std::string& type) const {
    // The test reads i before the decrement, so the unsigned counter stops after position 0 and an
    // empty list is never entered.
    for (std::size_t i = size; i-- > 0;)
        if (At(i)->Type() == type) return At(i);
    return nullptr;
}

bool LogMessageList::Exists(const std::string& type) const {
    for (std::size_t i = 0; i < size; ++i)
        if (At(i)->Type() == type) return true;
    return false;
}

}  // namespace Orvane::Libraries::Standard
