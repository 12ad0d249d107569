#include "AccessDetail.hpp"

#include "text/Utf8.hpp"

namespace Orvane::Kinetrix::ModelQ::detail {

std::string ToEightBit(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        modelq::text::Utf8Char c = modelq::text::DecodeUtf8(text, i);
        if (c.size == 0) c = {static_cast<unsigned char>(text[i]), 1};
        out.push_back(static_cast<char>(c.code & 0xFFu));
        i += c.size;
    }
    return out;
}

std::string FromEightBit(const char* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && bytes[i] != '\0'; ++i)
        modelq::text::AppendUtf8(out, static_cast<unsigned char>(bytes[i]));
    return out;
}

}  // namespace Orvane::Kinetrix::ModelQ::detail
