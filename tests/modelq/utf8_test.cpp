// The private UTF-8 helpers: which byte sequences are characters, the
// encoder's output for the boundary code points of each length, and the
// escapes of control characters in text from outside.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/Escape.hpp"
#include "text/Utf8.hpp"

namespace text = modelq::text;

namespace {

struct Decoded {
    std::string_view bytes;
    char32_t code;
    std::size_t size;  // 0: malformed
};

// clang-format off
constexpr Decoded kCases[] = {
    {"A", U'A', 1},
    {std::string_view("\0", 1), 0, 1},
    {"\x7F", 0x7F, 1},
    {"\xC2\x80", 0x80, 2},
    {"\xDF\xBF", 0x7FF, 2},
    {"\xE0\xA0\x80", 0x800, 3},
    {"\xE3\x81\x82", 0x3042, 3},              // あ
    {"\xEF\xBF\xBF", 0xFFFF, 3},
    {"\xF0\x90\x80\x80", 0x10000, 4},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
    {"\xC3\xA9z", 0xE9, 2},                   // only the first character is taken
    {"\x80", 0, 0},                           // continuation byte where a character begins
    {"\xC0\x80", 0, 0},                       // overlong forms
    {"\xC1\xBF", 0, 0},
    {"\xE0\x9F\xBF", 0, 0},
    {"\xF0\x8F\xBF\xBF", 0, 0},
    {"\xED\xA0\x80", 0, 0},                   // surrogates
    {"\xED\xBF\xBF", 0, 0},
    {"\xF4\x90\x80\x80", 0, 0},               // above U+10FFFF
    {"\xF5\x80\x80\x80", 0, 0},
    {"\xFF", 0, 0},
    {"\xE3\x81", 0, 0},                       // cut short
    {"\xE3\x41\x82", 0, 0},                   // broken by a byte that is no continuation
    {"", 0, 0},
};
// clang-format on

TEST(Utf8, DecodesWellFormedCharactersAndRefusesTheRest) {
    for (const Decoded& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        const text::Utf8Char got = text::DecodeUtf8(c.bytes);
        EXPECT_EQ(got.size, c.size);
        EXPECT_EQ(static_cast<std::uint32_t>(got.code), static_cast<std::uint32_t>(c.code));
    }
    // A position inside the text, and one at its end.
    EXPECT_EQ(text::DecodeUtf8("a\xC3\xA9", 1).code, U'\u00E9');
    EXPECT_EQ(text::DecodeUtf8("a", 1).size, 0u);
    static_assert(text::DecodeUtf8("\xE3\x81\x82").code == 0x3042);
}

TEST(Utf8, EncodesEveryLengthAndReplacesWhatIsNoCharacter) {
    for (const Decoded& c : kCases) {
        if (c.size == 0 || c.bytes.size() != c.size) continue;
        std::string out = "x";
        text::AppendUtf8(out, c.code);
        EXPECT_EQ(out.substr(0, 1), "x");
        EXPECT_EQ(out.substr(1), c.bytes);
    }
    for (const char32_t none : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string out;
        text::AppendUtf8(out, none);
        EXPECT_EQ(out, "\xEF\xBF\xBD");
    }
}

TEST(EscapeControls, EscapesEveryControlAndMalformedByteAndNothingElse) {
    struct Case {
        std::string_view text, escaped;
    };
    // clang-format off
    const Case cases[] = {
        {"KR/T", "KR/T"},
        {"\x1B[2J", "\\x1B[2J"},                                   // clears the screen
        {"\x1B]0;TITLE\x07", "\\x1B]0;TITLE\\x07"},                  // sets the window's title
        {std::string_view("a\0b", 3), "a\\x00b"},
        {"\t\r\n", "\\t\\r\\n"},
        {"\x7F", "\\x7F"},
        {"\xC2\x9B" "2J", "\\u009B2J"},                              // C1 CSI as a character
        {"\x9B" "2J", "\\x9B2J"},                                    // and as a lone byte
        {"\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},                       // U+00A0 and U+00BF are no controls
        {"\xE3\x81\x82 \xC3\xA9", "\xE3\x81\x82 \xC3\xA9"},               // あ é
        {"\xE3\x81", "\\xE3\\x81"},                                  // cut short
        {"back\\slash", "back\\slash"},                           // kept: escapes do not pile up
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(text::EscapeControls(c.text), c.escaped);
        EXPECT_EQ(text::EscapeControls(text::EscapeControls(c.text)), c.escaped);
    }
    // A message of several lines keeps its line feeds, and only them.
    EXPECT_EQ(text::EscapeControls("one\n  two\x1B\r", true), "one\n  two\\x1B\\r");
    EXPECT_TRUE(text::IsPlainText("one\ntwo \xE3\x81\x82"));
    EXPECT_FALSE(text::IsPlainText("\x1B"));
    EXPECT_FALSE(text::IsPlainText("\xFF"));
}

}  // namespace
