/*
 * Draws a hundred EIDs and checks that each prints as a lowercase version 4 UUID with the standard
 * variant digit and that no two are equal.
 */
#include "win/krarestore/fresh_eid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(FreshEid, RandomVersion4Uuids) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        KRLEID eid = freshEid();
        EXPECT_TRUE(std::regex_match(eid.toString(), form)) << eid.toString();
        seen.insert(eid.toString());
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
