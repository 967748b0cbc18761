/*
 * Checks how failed logins from one address slow down and then lock that address, and when the
 * failures are forgotten. Callers ask admit before an attempt and report the outcome through
 * failed or succeeded. The time is passed into these calls, so the tests move through minutes
 * without sleeping.
 */
#include "agent/access/login_throttle.h"

#include <gtest/gtest.h>

#include <string>

namespace kragent {
namespace {

using Clock = LoginThrottle::Clock;
using std::chrono::seconds;

// The expected waits in the tests follow from these numbers, so changing one means working out the
// waits again.
AccessLimits limits() {
    AccessLimits given;
    given.loginDelay = seconds(1);
    given.loginFailures = 8;
    given.loginLock = seconds(60);
    return given;
}

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

// The wait told after each failure in a row from one address, failing every time as soon as admitted.
TEST(LoginThrottleTest, FailuresInARowWaitLongerThenLockTheAddressUntilItsLockEnds) {
    LoginThrottle throttle(limits(), 100);
    Clock::time_point now = kStart;
    std::vector<long long> waits;
    for (int failure = 1; failure <= 8; ++failure) {
        seconds wait(0);
        ASSERT_TRUE(throttle.admit("10.0.0.1", now, &wait)) << failure;
        throttle.failed("10.0.0.1", now);
        if (throttle.admit("10.0.0.1", now, &wait)) {
            waits.push_back(0);
        } else {
            waits.push_back(wait.count());
            // Waiting exactly as long as told must be enough for the next admit. After the eighth
            // failure the clock stands still, so now marks the start of the lock.
            if (failure < 8) now += wait;
        }
    }
    // Five failures cost nothing, the sixth brings the delay of 1 second, the seventh doubles it,
    // and the eighth reaches loginFailures and brings the lock of 60.
    EXPECT_EQ(waits, (std::vector<long long>{0, 0, 0, 0, 0, 1, 2, 60}));
    // Locked: refused until the lock ends, whatever the password; other addresses and the local socket pass.
    seconds wait(0);
    EXPECT_FALSE(throttle.admit("10.0.0.1", now + seconds(59), &wait));
    EXPECT_EQ(wait, seconds(1));
    EXPECT_TRUE(throttle.admit("10.0.0.2", now, &wait));
    EXPECT_TRUE(throttle.admit("", now, &wait));
    // Afterwards the address starts afresh.
    EXPECT_TRUE(throttle.admit("10.0.0.1", now + seconds(60), &wait));
    // Admitting the address after its lock dropped its entry, and the addresses that never failed
    // made none.
    EXPECT_EQ(throttle.size(), 0u);
    throttle.failed("10.0.0.1", now + seconds(60));
    EXPECT_TRUE(throttle.admit("10.0.0.1", now + seconds(60), &wait));
}

TEST(LoginThrottleTest, ASuccessClearsTheFailuresAndQuietTimeForgetsThem) {
    LoginThrottle throttle(limits(), 100);
    seconds wait(0);
    // Six failures are the fewest that bring a wait, so the failure after the success would be
    // refused if the count had survived.
    for (int i = 0; i < 6; ++i) throttle.failed("10.0.0.1", kStart);
    EXPECT_FALSE(throttle.admit("10.0.0.1", kStart, &wait));
    throttle.succeeded("10.0.0.1", kStart + seconds(1));
    throttle.failed("10.0.0.1", kStart + seconds(1));
    EXPECT_TRUE(throttle.admit("10.0.0.1", kStart + seconds(1), &wait));

    // Each failure keeps the earlier ones in mind for LOGIN_LOCK more.
    for (int i = 0; i < 6; ++i) throttle.failed("10.0.0.2", kStart);
    // After 59 seconds the six are still remembered, so this is the seventh. The next failure
    // comes a full 60 seconds later and counts as a first one.
    throttle.failed("10.0.0.2", kStart + seconds(59));
    EXPECT_FALSE(throttle.admit("10.0.0.2", kStart + seconds(59), &wait));
    throttle.failed("10.0.0.2", kStart + seconds(119));
    EXPECT_TRUE(throttle.admit("10.0.0.2", kStart + seconds(119), &wait));
}

TEST(LoginThrottleTest, AFullTableForgetsTheAddressClosestToBeingForgotten) {
    LoginThrottle throttle(limits(), 2);
    seconds wait(0);
    for (int i = 0; i < 8; ++i) throttle.failed("10.0.0.1", kStart + seconds(10));
    for (int i = 0; i < 7; ++i) throttle.failed("10.0.0.2", kStart);
    throttle.failed("10.0.0.3", kStart + seconds(1));
    EXPECT_EQ(throttle.size(), 2u);
    EXPECT_TRUE(throttle.admit("10.0.0.2", kStart + seconds(1), &wait));
    EXPECT_FALSE(throttle.admit("10.0.0.1", kStart + seconds(11), &wait));
}

TEST(LoginThrottleTest, AddressesCountAsOneMachineOwnsThem) {
    // An IPv6 address counts by its /64 network, and an IPv4 address mapped into IPv6 counts as
    // the plain IPv4 one.
    struct Case {
        const char* address;
        const char* key;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"::1", "::/64"},
    };
    for (const Case& c : cases) EXPECT_EQ(throttleKey(c.address), c.key) << c.address;

    LoginThrottle throttle(limits(), 100);
    // Six different addresses of one network add up to six failures, so a seventh that never
    // failed has to wait.
    for (int i = 0; i < 6; ++i) throttle.failed("2001:db8:1:2::" + std::to_string(i + 1), kStart);
    seconds wait(0);
    EXPECT_FALSE(throttle.admit("2001:db8:1:2::99", kStart, &wait));
    EXPECT_TRUE(throttle.admit("2001:db8:1:3::1", kStart, &wait));
}

}  // namespace
}  // namespace kragent
