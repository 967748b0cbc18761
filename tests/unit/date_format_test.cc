#include "win/krarestore/date_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Sets TZ for one test and puts the one before back.
class ZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = ::getenv("TZ")) saved_ = tz;
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    std::optional<std::string> saved_;
};

TEST_F(ZoneTest, FormatDateShowsLocalTimeAndWholeZoneHours) {
    const int64_t march2008 = 1205577902;    // 2008-03-15 10:45:02 UTC
    const int64_t july2024 = 1719835200;     // 2024-07-01 12:00:00 UTC
    const int64_t january2024 = 1705320000;  // 2024-01-15 12:00:00 UTC
    const struct {
        const char* tz;
        int64_t time;
        const char* text;
    } cases[] = {
        {"ABC-3", march2008, "2008-03-15T134502+0003"},
        {"UTC0", march2008, "2008-03-15T104502+0000"},
        {"XYZ+4", march2008, "2008-03-15T064502-004"},
        // Half hours are cut off toward zero.
        {"IST-5:30", march2008, "2008-03-15T161502+0005"},
        {"NST+3:30", march2008, "2008-03-15T071502-003"},
        // A zone with daylight-saving rules counts one hour more, whether or not they apply on the date.
        {"EST5EDT,M3.2.0,M11.1.0", july2024, "2024-07-01T080000-004"},
        {"EST5EDT,M3.2.0,M11.1.0", january2024, "2024-01-15T070000-004"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", january2024, "2024-01-15T130000+0002"},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        EXPECT_EQ(formatDate(static_cast<std::time_t>(c.time)), c.text) << c.tz;
    }
}

}  // namespace
