#include "AccessDetail.hpp"

#include <cstdint>

#include "Orvane/Kinetrix/ModelQ/AccessException.hpp"

namespace Orvane::Kinetrix::ModelQ::detail {

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

// Length of the valid UTF-8 sequence at text[i] and its code point, or 0 when
// the bytes there are no valid sequence.
std::size_t DecodeOne(const std::string& text, std::size_t i, std::uint32_t& cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const std::size_t left = text.size() - i;
    const unsigned char b0 = at(0);
    if (b0 < 0x80u) {
        cp = b0;
        return 1;
    }
    std::size_t n = 0;
    std::uint32_t min = 0;
    if (b0 >= 0xC2u && b0 <= 0xDFu) {
        n = 2, min = 0x80u, cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0u && b0 <= 0xEFu) {
        n = 3, min = 0x800u, cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0u && b0 <= 0xF4u) {
        n = 4, min = 0x10000u, cp = b0 & 0x07u;
    } else {
        return 0;
    }
    if (left < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (!IsContinuation(at(k))) return 0;
        cp = (cp << 6) | (at(k) & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFFu || (cp >= 0xD800u && cp <= 0xDFFFu)) return 0;
    return n;
}

}  // namespace

std::string ToEightBit(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t cp = 0;
        std::size_t n = DecodeOne(text, i, cp);
        if (n == 0) {
            cp = static_cast<unsigned char>(text[i]);
            n = 1;
        }
        out.push_back(static_cast<char>(cp & 0xFFu));
        i += n;
    }
    return out;
}

std::string FromEightBit(const char* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80u) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0u | (b >> 6)));
            out.push_back(static_cast<char>(0x80u | (b & 0x3Fu)));
        }
    }
    return out;
}

void ThrowDisposed() { throw AccessException(AccessException::InvalidValue); }

}  // namespace Orvane::Kinetrix::ModelQ::detail
