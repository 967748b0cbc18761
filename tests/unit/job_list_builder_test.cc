/*
 * Checks two helpers for planning a restore: one reports a missing backup by exception or by a
 * warning, the other reads a container's number from its configuration.
 */
#include "win/krarestore/job_list_builder.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>

#include "tests/unit/stream_capture.h"

namespace {

TEST(ReportMissingBackup, FailsThePlanningOrWarnsWithForce) {
    {
        // The inner block ends this capture before the second one is put on the same stream.
        StreamCapture capture(std::cerr);
        try {
            reportMissingBackup("#999", true);
            // Without this line the test would also pass if the call returned without throwing.
            ADD_FAILURE() << "planning went on";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(),
                         "Can't find backup for container #999\nNo suitable backup to restore.\n");
        }
        EXPECT_EQ(capture.text(), "");
    }
    StreamCapture capture(std::cerr);
    reportMissingBackup("web", false);
    EXPECT_EQ(capture.text(), "Can't find backup for container web [ignored]\n");
}

TEST(ContainerIdOf, ReadsTheConfiguredVeidOrZero) {
    const struct {
        const char* veid;  // null: no VEID key
        int32_t id;
    } cases[] = {{"101", 101}, {nullptr, 0}, {"abc", 0}, {"", 0}};
    for (const auto& c : cases) {
        std::map<std::string, std::string> values;
        if (c.veid) values["VEID"] = c.veid;
        auto config = boost::make_shared<KRLEnvConfig>("", "", std::vector<std::string>(), values);
        // The environment is given "101" here in every case, yet some cases expect 0, so the
        // number must come from the configuration's VEID.
        KRLEnv env(KRLEID("e"), KRLEID("n"), "calvento", "101", config);
        EXPECT_EQ(containerIdOf(env), c.id) << (c.veid ? c.veid : "none");
    }
    EXPECT_EQ(containerIdOf(KRLEnv(KRLEID("e"), KRLEID("n"), "calvento", "101", nullptr)), 0);
}

}  // namespace
