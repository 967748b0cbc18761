#include "base/utf8_repair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kragent {

using base::repairUtf8;

namespace {

struct Case {
    std::string given;
    std::string expected;
};

TEST(Utf8Repair, KeepsValidUtf8AsItIs) {
    for (const std::string& text : {std::string(), std::string("plain ASCII"), std::string("nul\0byte", 8),
                                    std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
                                    std::string("\xC2\x80 \xEF\xBF\xBF \xF4\x8F\xBF\xBF")}) {
        std::string repaired = text;
        EXPECT_FALSE(repairUtf8(&repaired)) << text;
        EXPECT_EQ(repaired, text);
    }
}

TEST(Utf8Repair, ReadsEveryStrayByteAsLatin1) {
    const std::vector<Case> cases = {
        {"caf\xE9", "caf\xC3\xA9"},
        {"\x80", "\xC2\x80"},
        {"\xFF", "\xC3\xBF"},
        // Overlong forms, a surrogate and a value above U+10FFFF are no valid sequences.
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF"},
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
        {"\xF8\x88", "\xC3\xB8\xC2\x88"},
        // A sequence cut short, by the end or by another character; what follows is read on its own.
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},
        {"\xC3-", "\xC3\x83-"},
        {"\xE9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
    };
    for (const Case& c : cases) {
        std::string repaired = c.given;
        EXPECT_TRUE(repairUtf8(&repaired)) << c.given;
        EXPECT_EQ(repaired, c.expected) << c.given;
        EXPECT_FALSE(repairUtf8(&repaired)) << c.given;
    }
}

}  // namespace
}  // namespace kragent
