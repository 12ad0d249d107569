// UTF-8 decoding and encoding of one character at a time, for the kit's texts
// (UTF-8 std::string everywhere above the function libraries). Header-only,
// needs nothing linked; private to the build (target modelq_tables), never
// installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace modelq::text {

// One character decoded from UTF-8: its code point and the number of bytes it
// takes, 1 to 4. `size` is 0 when the bytes are no well-formed character: a
// continuation byte where a character should begin, a lead byte 0xC0, 0xC1 or
// 0xF5 to 0xFF, a sequence cut short or broken by a byte that is no
// continuation, an overlong form, a surrogate (U+D800 to U+DFFF) or a code
// point above U+10FFFF. Each caller decides what such bytes mean to it.
struct Utf8Char {
    char32_t code;
    std::size_t size;
};

// The character that begins at byte `pos` of `text`; {0, 0} when it is
// malformed or `pos` is at or past the end.
constexpr Utf8Char DecodeUtf8(std::string_view text, std::size_t pos = 0) noexcept {
    if (pos >= text.size()) return {0, 0};
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80u) return {lead, 1};
    std::size_t size = 0;
    char32_t code = 0;
    char32_t least = 0;  // the lowest code point that needs `size` bytes
    if (lead >= 0xC2u && lead <= 0xDFu) {
        size = 2, code = lead & 0x1Fu, least = 0x80u;
    } else if (lead >= 0xE0u && lead <= 0xEFu) {
        size = 3, code = lead & 0x0Fu, least = 0x800u;
    } else if (lead >= 0xF0u && lead <= 0xF4u) {
        size = 4, code = lead & 0x07u, least = 0x10000u;
    } else {
        return {0, 0};
    }
    if (text.size() - pos < size) return {0, 0};
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return {0, 0};
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) return {0, 0};
    return {code, size};
}

// Appends the UTF-8 form of `code`; a surrogate or a value above U+10FFFF,
// which no character has, is appended as U+FFFD REPLACEMENT CHARACTER.
inline void AppendUtf8(std::string& out, char32_t code) {
    if (code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) code = 0xFFFDu;
    const auto put = [&](char32_t bits) { out.push_back(static_cast<char>(bits)); };
    if (code < 0x80u) {
        put(code);
    } else if (code < 0x800u) {
        put(0xC0u | (code >> 6));
        put(0x80u | (code & 0x3Fu));
    } else if (code < 0x10000u) {
        put(0xE0u | (code >> 12));
        put(0x80u | ((code >> 6) & 0x3Fu));
        put(0x80u | (code & 0x3Fu));
    } else {
        put(0xF0u | (code >> 18));
        put(0x80u | ((code >> 12) & 0x3Fu));
        put(0x80u | ((code >> 6) & 0x3Fu));
        put(0x80u | (code & 0x3Fu));
    }
}

}  // namespace modelq::text
