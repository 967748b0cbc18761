/*
 * Compares what ProgressBar writes to standard error, byte for byte, with bars built independently
 * by the helper bar. Two tests call draw directly to check the layout and the star count. The last
 * feeds sequences of percentages and texts through show, which calls update for each and, if
 * asked, close, to check how bars and text lines follow one another.
 */
#include "common/progress_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/stream_capture.h"

namespace {

// One drawn bar, built cell by cell from its definition.
std::string bar(const std::string& percentField, int stars) {
    // The caller pads percentField to three characters. stars must lie between 0 and 62, since a
    // negative count would turn into a huge string length.
    return "\r " + percentField + "% |" + std::string(stars, '*') + std::string(62 - stars, ' ') + "|";
}

using Event = std::pair<int, std::string>;

std::string show(const std::vector<Event>& events, bool closeAtEnd) {
    StreamCapture capture(std::cerr);
    ProgressBar progress;
    for (const Event& event : events) progress.update(event.first, event.second);
    if (closeAtEnd) progress.close();
    // The text is copied while progress still exists, so anything its destructor might write is
    // not part of the result.
    return capture.text();
}

TEST(ProgressBar, DrawsFieldsAndStars) {
    // For 50 the count is 50 * 62 / 100 + 1 = 32. 99 already gives 61 + 1 = 62, a full bar, and
    // 100 would give 63 but is held at 62. 0 still shows one star.
    struct Case {
        int percent;
        std::string expected;
    } cases[] = {
        {1, bar("  1", 1)},   {2, bar("  2", 2)},    {50, bar(" 50", 32)},
        {99, bar(" 99", 62)}, {100, bar("100", 62)}, {0, bar("  0", 1)},
    };
    for (const Case& c : cases) {
        StreamCapture capture(std::cerr);
        ProgressBar progress;
        progress.draw(c.percent);
        EXPECT_EQ(capture.text(), c.expected) << c.percent;
    }
}

TEST(ProgressBar, StarCountIsPercentTimes62Over100PlusOne) {
    for (int percent = 0; percent <= 100; ++percent) {
        StreamCapture capture(std::cerr);
        ProgressBar().draw(percent);
        std::string text = capture.text();
        // In order: carriage return and space, the three-wide number, "% |", the 62 cells and the
        // closing "|".
        EXPECT_EQ(text.size(), 2u + 3 + 3 + 62 + 1);
        EXPECT_EQ(std::count(text.begin(), text.end(), '*'), std::min(percent * 62 / 100 + 1, 62)) << percent;
    }
}

TEST(ProgressBar, EventSequences) {
    // Percentages from 1 to 99 draw a bar and drop their text. 100 fills an open bar, ends its
    // line and drops the text too. 0 or a value out of range first fills an open bar, then prints
    // "* " and the text on a line of its own. So 10 followed by 0 with "Restoring" gives 7 stars,
    // 62 stars, a newline and "* Restoring".
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool closeAtEnd;
        std::string expected;
    } cases[] = {
        {"bar ends full and a final 100 prints no text",
         {{10, "a"}, {50, "b"}, {100, "done"}},
         false,
         bar(" 10", 7) + bar(" 50", 32) + bar("100", 62) + "\n"},
        {"a text event completes the bar first",
         {{10, "a"}, {0, "Restoring"}},
         false,
         bar(" 10", 7) + bar("100", 62) + "\n* Restoring\n"},
        {"0 and 100 without a bar print the text only",
         {{0, "start"}, {100, "end"}},
         false,
         "* start\n* end\n"},
        {"out-of-range percentages behave like 0",
         {{20, "a"}, {-3, "minus"}, {40, "b"}, {150, "over"}},
         false,
         bar(" 20", 13) + bar("100", 62) + "\n* minus\n" + bar(" 40", 25) + bar("100", 62) + "\n* over\n"},
        {"a new bar may start after a text line",
         {{0, "phase 1"}, {30, ""}, {100, ""}, {0, "phase 2"}},
         false,
         "* phase 1\n" + bar(" 30", 19) + bar("100", 62) + "\n* phase 2\n"},
        {"close ends an open bar", {{60, "x"}}, true, bar(" 60", 38) + "\n"},
        {"close without an open bar writes nothing", {{0, "x"}}, true, "* x\n"},
        {"close after a completed bar writes nothing",
         {{5, "x"}, {100, "y"}},
         true,
         bar("  5", 4) + bar("100", 62) + "\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(c.events, c.closeAtEnd), c.expected) << c.name;
}

}  // namespace
