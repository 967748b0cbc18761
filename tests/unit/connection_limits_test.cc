/*
 * Drives ConnectionLimits through one scripted run of admissions and releases, and checks
 * addressKey, which turns a client's host text into the key that connections are counted under.
 * The two are tested apart: the script passes ready-made IPv4 keys, so it doesn't depend on how
 * keys are derived.
 */
#include "agent/server/connection_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kragent {
namespace {

using Verdict = ConnectionLimits::Verdict;

TEST(ConnectionLimitsTest, CountsEachAddressAndTheTotalUntilConnectionsClose) {
    ConnectionLimits limits(5, 2);
    struct Step {
        bool open;  // admit, else release
        std::string key;
        // Compared for admissions only; in a release step the value is a filler.
        Verdict verdict;
    };
    const std::vector<Step> steps = {
        {true, "10.0.0.1", Verdict::kAdmitted},
        {true, "10.0.0.1", Verdict::kAdmitted},
        {true, "10.0.0.1", Verdict::kOverAddress},  // refused: not counted, so one close frees a place
        {true, "10.0.0.2", Verdict::kAdmitted},
        {false, "10.0.0.1", Verdict::kAdmitted},
        {true, "10.0.0.1", Verdict::kAdmitted},
        {true, "10.0.0.2", Verdict::kAdmitted},
        {true, "10.0.0.3", Verdict::kAdmitted},  // 5 open
        {true, "10.0.0.4", Verdict::kOverTotal},
        {false, "10.0.0.9", Verdict::kAdmitted},  // never admitted: frees nothing
        {true, "10.0.0.4", Verdict::kOverTotal},
        {false, "10.0.0.2", Verdict::kAdmitted},
        {true, "10.0.0.4", Verdict::kAdmitted},
        {true, "10.0.0.3", Verdict::kOverTotal},
        {false, "10.0.0.4", Verdict::kAdmitted},
        {true, "10.0.0.1", Verdict::kOverAddress},
        {true, "10.0.0.3", Verdict::kAdmitted},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.open) {
            EXPECT_EQ(limits.admit(step.key), step.verdict) << "step " << i;
        } else {
            limits.release(step.key);
        }
    }
}

// Addresses within one /64 share a key, so both 2001:db8:1:2 clients count together, while
// 2001:db8:1:3::9 gets its own. A zone suffix such as %lo is dropped.
TEST(ConnectionLimitsTest, AnIpv6ClientCountsByItsSlash64AndAMappedIpv4OneByItsIpv4Address) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::9", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1%lo", "fe80::/64"},
    };
    for (const auto& [host, key] : cases) EXPECT_EQ(addressKey(host), key) << host;
}

}  // namespace
}  // namespace kragent
