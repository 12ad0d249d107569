/*
 * Maps keys to shared log types while remembering insertion order. The entries live in the list
 * order, and items maps each key to its list position, so both containers must change together.
 * Adding and replacing both end in the Item setter, which keeps them in step.
 */
#include "Orvane/Libraries/Standard/LogTypeDictionary.hpp"

#include <utility>

#include "Orvane/Libraries/Standard/Exceptions.hpp"

namespace Orvane::Libraries::Standard {

namespace {
const char* const kNullType = "Value cannot be null.";
}  // namespace

LogTypeDictionary::LogTypeDictionary() = default;

// Returns a reference without taking ownership; it may dangle once the entry is replaced or
// removed. The Item getter shares ownership instead.
const LogType& LogTypeDictionary::Get(const std::string& key) const {
    auto it = items.find(key);
    if (it == items.end()) throw KeyNotFoundException("The given key '" + key + "' was not present in the dictionary.");
    return *it->second->type;
}

std::shared_ptr<LogType> LogTypeDictionary::Item(const std::string& key) const {
    auto it = items.find(key);
    if (it == items.end()) throw KeyNotFoundException("The given key '" + key + "' was not present in the dictionary.");
    return it->second->type;
}

void LogTypeDictionary::Item(const std::string& key, std::shared_ptr<LogType> item) {
    if (!item) throw ArgumentException("value", kNullType);
    auto it = items.find(key);
    if (it != items.end()) {
        // Replacing keeps the entry's key and its place in the order.
        it->second->type = std::move(item);
        return;
    }
    order.push_back(Entry{key, std::move(item)});
    try {
        items.emplace(key, std::prev(order.end()));
    } catch (...) {
        // Without this undo, a failed insert would leave an entry that ToArray lists but no lookup
        // finds.
        order.pop_back();
        throw;
    }
}

std::int32_t LogTypeDictionary::Count() const noexcept { return static_cast<std::int32_t>(items.size()); }

void LogTypeDictionary::Clear() noexcept {
    items.clear();
    order.clear();
}

void LogTypeDictionary::Add(const std::string& text, bool visible) { Add(std::make_shared<LogType>(text, visible)); }

void LogTypeDictionary::Add(const std::string& text) { Add(std::make_shared<LogType>(text)); }

void LogTypeDictionary::Add(std::shared_ptr<LogType> item) {
    if (!item) throw ArgumentException("item", kNullType);
    if (items.count(item->Text()) != 0)
        throw ArgumentException("item", "An item with the same key has already been added. Key: " + item->Text());
    // Copied beforehand because the call below moves item away, and arguments may be evaluated in
    // either order.
    const std::string key = item->Text();
    Item(key, std::move(item));
}

void LogTypeDictionary::Remove(const std::string& text) {
    auto it = items.find(text);
    if (it == items.end()) return;
    // The list position is saved first, since erasing from items invalidates it.
    auto entry = it->second;
    items.erase(it);
    order.erase(entry);
}

void LogTypeDictionary::Remove(const std::shared_ptr<LogType>& item) {
    if (item) Remove(item->Text());
}

std::vector<std::string> LogTypeDictionary::ToArray() const {
    std::vector<std::string> names;
    names.reserve(order.size());
    // Lists each type's current text, which can differ from the key it was stored under.
    for (const Entry& e : order) names.push_back(e.type->Text());
    return names;
}

}  // namespace Orvane::Libraries::Standard
