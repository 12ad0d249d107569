// Helpers shared by the access objects (not installed).
#pragma once

#include <cstddef>
#include <string>

namespace Orvane::Kinetrix::ModelQ::detail {

inline constexpr const char* kSetWhileOpen = "オープン中は設定できません。";
inline constexpr const char* kShortWrite = "書込みのデータ長に問題があります。";
inline constexpr const char* kShortRead = "読込みのデータ長に問題があります。";

// One 8-bit character per character of a UTF-8 text: the low 8 bits of each
// code point. A byte that does not start a valid UTF-8 sequence counts as one
// character of its own value. No terminator is added.
std::string ToEightBit(const std::string& text);

// The zero-terminated 8-bit text in the first `size` bytes of `bytes` (all of
// them when there is no zero byte), each byte read as the code point of the same
// value, as UTF-8.
std::string FromEightBit(const char* bytes, std::size_t size);

}  // namespace Orvane::Kinetrix::ModelQ::detail
