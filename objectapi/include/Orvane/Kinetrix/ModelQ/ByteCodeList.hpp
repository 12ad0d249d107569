// Growing table of (byte code, text) pairs with lookups in both directions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Export.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Entries are kept in the order added; nothing is ever removed and duplicates
// are allowed (the first entry added wins a lookup). Texts are UTF-8 and
// compare byte for byte. Not thread-safe while Add runs.
class MODELQ_API ByteCodeList {
public:
    ByteCodeList();

    std::int32_t Count() const noexcept;

    // Appends one entry; checks nothing.
    void Add(std::uint8_t code, const std::string& text);

    // Code of the first entry whose text equals text.
    // Throws std::out_of_range when no entry matches and
    // std::invalid_argument when the list has no entries.
    std::uint8_t FindCode(const std::string& text) const;
    // Text of the first entry whose code equals code; failures as FindCode.
    std::string FindText(std::uint8_t code) const;

    // The list's own sequences, exactly Count() long, in the order added;
    // null while the list has no entries. Valid until the next Add.
    const std::vector<std::uint8_t>* GetCodes() const noexcept;
    const std::vector<std::string>* GetTexts() const noexcept;

private:
    std::int32_t cnt;
    std::optional<std::vector<std::uint8_t>> codes;
    std::optional<std::vector<std::string>> texts;
};

}  // namespace Orvane::Kinetrix::ModelQ
