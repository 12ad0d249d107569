// Text from outside (a board, a device, a file, the command line) made safe
// to show on a terminal: control characters become visible escapes, so that
// a type name or a key of ESC [2J cannot clear the screen or set the window's
// title. Header-only, like Utf8.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/Utf8.hpp"

namespace modelq::text {

// `text` with every control character escaped: \t, \n and \r by name, other
// C0 characters and DEL as \xHH, the C1 characters U+0080 to U+009F as
// \u00HH (a terminal may take them as CSI and the like), and bytes that are
// no well-formed UTF-8 as \xHH (a terminal of another encoding may take them
// as controls). Every other character stays as it is; a backslash too, so
// the escapes of text shown twice do not pile up. `keepNewlines` leaves \n as
// it is, for a message of several lines whose outside parts were escaped
// when it was made.
inline std::string EscapeControls(std::string_view text, bool keepNewlines = false) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto hex = [&](const char* prefix, unsigned value) {
        out += prefix;
        out += kHex[(value >> 4) & 0xF];
        out += kHex[value & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = DecodeUtf8(text, i);
        if (c.size == 0) {
            hex("\\x", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (c.code == '\n' && keepNewlines)
            out += '\n';
        else if (c.code == '\n')
            out += "\\n";
        else if (c.code == '\r')
            out += "\\r";
        else if (c.code == '\t')
            out += "\\t";
        else if (c.code < 0x20 || c.code == 0x7F)
            hex("\\x", static_cast<unsigned>(c.code));
        else if (c.code >= 0x80 && c.code <= 0x9F)
            hex("\\u00", static_cast<unsigned>(c.code));
        else
            out.append(text.substr(i, c.size));
        i += c.size;
    }
    return out;
}

// Whether `text` holds no control character but line feeds, and only
// well-formed UTF-8: nothing that EscapeControls(text, true) would change.
inline bool IsPlainText(std::string_view text) { return EscapeControls(text, true) == text; }

}  // namespace modelq::text
