/*
 * Checks the two ways a restore argument is read, with tables of input and expected result.
 * containerNumber is lenient: it skips leading blanks, takes a sign and stops at the first
 * character that is no digit. RestoreTarget splits ID:NEWID at the first colon, keeps the left
 * part as text and takes the right part as plain digits from 1 to 2147483647.
 */
#include "win/krarestore/restore_target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Text with no number gives 0, and so does 4294967296, which no longer fits 32 bits, so a caller
// can't tell the two apart by the result.
TEST(ContainerNumber, ReadsTheLeadingNumberAsA32BitUnsignedConversion) {
    const struct {
        std::string text;
        int32_t number;
    } cases[] = {
        {"", 0},
        {"101", 101},
        {"  101", 101},
        {"\t+101", 101},
        {"0101", 101},
        {"101abc", 101},
        {"101:202", 101},
        {"web", 0},
        {"+", 0},
        {"- 5", 0},
        {"2147483647", 2147483647},
        // The unsigned conversion wraps a sign and a number up to 2^32 - 1 into 32 bits.
        {"4294967295", -1},
        {"-5", -5},
        {"4294967296", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(containerNumber(c.text), c.number) << '"' << c.text << '"';
}

// A newVeid of 0 is ambiguous on its own: "101" and "101:0" both leave it 0, and badNewId() tells
// them apart. Leading zeros are fine, so 0205 is 205.
TEST(RestoreTarget, SplitsAtTheFirstColonAndReadsTheNewIdStrictly) {
    const struct {
        std::string argument;
        std::string idPart;
        int32_t newVeid;
        bool bad;
    } cases[] = {
        {"101", "101", 0, false},
        {"", "", 0, false},
        {"101:205", "101", 205, false},
        {"web:205", "web", 205, false},
        {"id-7@hn1:300", "id-7@hn1", 300, false},
        {"101:0205", "101", 205, false},
        {"101:2147483647", "101", 2147483647, false},
        {":205", "", 205, false},
        // Anything else after the colon names no container.
        {"101:", "101", 0, true},
        {":", "", 0, true},
        {"101:abc", "101", 0, true},
        {"101:0", "101", 0, true},
        {"101:205abc", "101", 0, true},
        {"101: 205", "101", 0, true},
        {"101:+205", "101", 0, true},
        {"101:-5", "101", 0, true},
        {"101:2147483648", "101", 0, true},
        {"101:99999999999", "101", 0, true},
        {"101::205", "101", 0, true},
        {"101:205:307", "101", 0, true},
    };
    for (const auto& c : cases) {
        RestoreTarget target(c.argument);
        EXPECT_EQ(target.idPart, c.idPart) << c.argument;
        EXPECT_EQ(target.newVeid, c.newVeid) << c.argument;
        EXPECT_EQ(target.badNewId(), c.bad) << c.argument;
    }
}

}  // namespace
