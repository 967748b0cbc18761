/*
 * Checks the conversion between wide strings and UTF-8 and the escaping of text for display. The
 * conversions report no error: what has no valid form becomes U+FFFD, and the characters around it
 * are kept. printableText works on bytes instead and writes control characters and malformed bytes
 * as backslash escapes. It also doubles each backslash in the input, so that text which merely
 * looks like an escape can be told from a real one.
 */
#include "krl/krl_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

TEST(KrlText, RoundTripsEveryUtf8Length) {
    const std::wstring text = L"a\u00e9\u20ac\U0001F600z";  // 1-, 2-, 3- and 4-byte forms
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
    EXPECT_EQ(wcsToMbs(text), utf8);
    EXPECT_EQ(mbsToWcs(utf8), text);
    EXPECT_EQ(wcsToMbs(L""), "");
    EXPECT_EQ(mbsToWcs(""), L"");
    // Boundaries of each form.
    const std::wstring edges = {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF};
    // The values sit on both sides of each change in length: 0x7F takes one byte and 0x80 two,
    // 0x7FF two and 0x800 three, 0xFFFF three and 0x10000 four.
    EXPECT_EQ(mbsToWcs(wcsToMbs(edges)), edges);
}

TEST(KrlText, WideCharactersWithoutUtf8FormBecomeReplacement) {
    const std::string replacement = "\xEF\xBF\xBD";
    // 0xD800 to 0xDFFF are halves of UTF-16 pairs and no characters of their own, so UTF-8 has no
    // form for them. 0x110000, used below, is one past the last code point.
    EXPECT_EQ(wcsToMbs(std::wstring{L'x', static_cast<wchar_t>(0xD800), L'y'}), "x" + replacement + "y");
    EXPECT_EQ(wcsToMbs(std::wstring{static_cast<wchar_t>(0xDFFF)}), replacement);
    EXPECT_EQ(wcsToMbs(std::wstring{static_cast<wchar_t>(0x110000)}), replacement);
}

TEST(KrlText, MalformedBytesBecomeReplacementWithoutSwallowingTheRest) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"stray continuation byte", "a\x80z"},        {"invalid lead byte", "a\xFFz"},
        {"five-byte lead", "a\xF8\x88\x80\x80\x80z"}, {"overlong slash", "a\xC0\xAFz"},
        {"overlong three-byte", "a\xE0\x80\xAFz"},    {"encoded surrogate", "a\xED\xA0\x80z"},
        {"above U+10FFFF", "a\xF4\x90\x80\x80z"},     {"sequence cut by an ASCII character", "a\xE2\x82z"},
        {"sequence cut by the end", "a\xF0\x9F\x98"},
    };
    for (const Case& c : cases) {
        std::wstring decoded = mbsToWcs(c.bytes);
        // Keeps the subtraction further down from wrapping around, which a shorter result could
        // cause.
        ASSERT_GE(decoded.size(), 2u) << c.name;
        EXPECT_EQ(decoded.front(), L'a') << c.name;
        bool cutAtEnd = c.bytes.back() != 'z';
        EXPECT_EQ(decoded.back(), cutAtEnd ? kReplacement : L'z') << c.name;
        // Takes what lies between the a and the z, or everything after the a when the input was
        // cut. For "a\xFFz" the result has three characters, so the count is 1. How many
        // replacements a bad sequence gives is left open; there must be at least one and nothing
        // else.
        std::wstring middle = decoded.substr(1, decoded.size() - (cutAtEnd ? 1 : 2));
        EXPECT_FALSE(middle.empty()) << c.name;
        EXPECT_EQ(middle.find_first_not_of(kReplacement), std::wstring::npos) << c.name;
    }
}

TEST(PrintableText, EscapesWhatCouldDriveATerminalAndKeepsPrintableText) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC"},
        {"a\\b", "a\\\\b"},
        {"\\033", "\\\\033"},
        {"\x1B]0;owned\x07", "\\033]0;owned\\a"},
        {"\x1B[31mred", "\\033[31mred"},
        {"one\nfake line", "one\\nfake line"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {std::string("nul\0end", 7), "nul\\000end"},
        {"\x01\x1F\x7F", "\\001\\037\\177"},
        // C1 controls, valid UTF-8: U+0085 (next line) and U+009B (control sequence introducer).
        {"\xC2\x85\xC2\x9B[2J", "\\302\\205\\302\\233[2J"},
        {"\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},  // the first printable characters after them
        // Bytes of no UTF-8 character, one escape each, the rest kept.
        {"a\x80z", "a\\200z"},
        {"a\xFFz", "a\\377z"},
        {"a\xC0\xAFz", "a\\300\\257z"},
        {"a\xED\xA0\x80z", "a\\355\\240\\200z"},
        {"a\xE2\x82z", "a\\342\\202z"},
        {"cut \xF0\x9F\x98", "cut \\360\\237\\230"},
        {"latin1 caf\xE9", "latin1 caf\\351"},
    };
    // Octal escapes stand for single bytes and have three digits: U+0085 is stored as C2 85 and
    // shown as \302\205. The fixed length keeps a digit that follows from being read as part of
    // the escape.
    for (const auto& c : cases) EXPECT_EQ(printableText(c.text), c.shown) << c.text;
}

}  // namespace
