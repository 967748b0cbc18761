#include "agent/server/log_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kragent {
namespace {

using Clock = LogTally::Clock;
using Lines = std::vector<std::string>;

std::string refused(long count) { return "refused " + std::to_string(count) + " more"; }

TEST(LogTallyTest, LogsTheFirstEventOfAKindAndSumsUpTheRestOncePerPeriod) {
    const Clock::time_point start;
    const auto minute = std::chrono::minutes(1);
    LogTally tally(minute);
    Clock::time_point next;
    EXPECT_EQ(tally.note("a", start, "first a", refused), "first a");
    EXPECT_EQ(tally.note("b", start, "first b", refused), "first b");
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(tally.note("a", start + std::chrono::seconds(1), "first a", refused), "");

    EXPECT_EQ(tally.due(start + std::chrono::seconds(59), &next), Lines());
    EXPECT_EQ(next, start + minute);
    // "b" had nothing after its first line: no summary, and it is quiet again.
    EXPECT_EQ(tally.due(start + minute, &next), Lines{"refused 1000 more"});
    EXPECT_EQ(next, start + 2 * minute);
    // "a" is still counting in its next period; its first line is not repeated.
    EXPECT_EQ(tally.note("a", start + minute, "first a", refused), "");
    EXPECT_EQ(tally.note("b", start + minute, "first b again", refused), "first b again");
    EXPECT_EQ(tally.note("b", start + minute, "first b again", refused), "");
    EXPECT_EQ(tally.flush(), (Lines{"refused 1 more", "refused 1 more"}));
    EXPECT_EQ(tally.due(start + 3 * minute, &next), Lines());
    EXPECT_EQ(next, Clock::time_point::max());
}

}  // namespace
}  // namespace kragent
