// The registered log types, keyed by name, in the order the keys were added.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Export.hpp"
#include "LogType.hpp"

namespace Orvane::Libraries::Standard {

class Logger;

class STANDARD_API LogTypeDictionary {
public:
    LogTypeDictionary();
    LogTypeDictionary(const LogTypeDictionary&) = delete;
    LogTypeDictionary& operator=(const LogTypeDictionary&) = delete;

    // The type stored under key; throws KeyNotFoundException when there is none.
    std::shared_ptr<LogType> Item(const std::string& key) const;
    // Stores item under key, in place of any type stored there (the key keeps
    // its place in the order). The key may differ from item's Text. A null
    // item throws ArgumentException.
    void Item(const std::string& key, std::shared_ptr<LogType> item);

    std::int32_t Count() const noexcept;
    void Clear() noexcept;

    // Add a new type (level 0) or the given one under its Text. A key that is
    // already present throws ArgumentException and changes nothing.
    void Add(const std::string& text, bool visible);
    void Add(const std::string& text);
    void Add(std::shared_ptr<LogType> item);

    // Remove the entry under text, or under item's current Text, whichever
    // object is stored there; an absent key is no error.
    void Remove(const std::string& text);
    void Remove(const std::shared_ptr<LogType>& item);

    // The current Text of every stored type, in key order. Removing an entry
    // keeps the order of the others; a key added later goes to the end.
    std::vector<std::string> ToArray() const;

private:
    friend class Logger;
    struct Entry {
        std::string key;
        std::shared_ptr<LogType> type;
    };
    // Lookup without reference counting; throws as Item does.
    const LogType& Get(const std::string& key) const;

    std::list<Entry> order;
    std::unordered_map<std::string, std::list<Entry>::iterator> items;
};

}  // namespace Orvane::Libraries::Standard
