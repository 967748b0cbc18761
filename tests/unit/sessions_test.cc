/*
 * Checks how SessionRegistry admits, ages and ends sessions. Time is an argument of each call, so
 * the tests move it forward by adding to kStart and don't sleep. A test opens sessions to get
 * their tokens, then probes them with acquire, which a release has to follow, since a session in
 * use does not expire. The release restarts the idle time, so a probe also prolongs the session it
 * looks at.
 */
#include "agent/access/sessions.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace kragent {

using base::Status;

namespace {

using Clock = SessionRegistry::Clock;
using std::chrono::seconds;

const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

class SessionsTest : public ::testing::Test {
protected:
    // sodium_init returns 1 when an earlier test has already initialised the library, so any
    // result from 0 up is success. The login cap of 2 lies below the total of 3, which lets a test
    // reach each of them separately.
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        limits_.sessions = 3;
        limits_.userSessions = 2;
        limits_.sessionIdle = seconds(100);
    }

    // Gives back an empty token when the registry refuses, which is how the tests recognise a
    // refusal. The refusal text is set from the status on success too.
    std::string open(SessionRegistry& registry, Transport transport, SessionKind kind,
                     const std::string& user, Clock::time_point now, std::string* refusal = nullptr) {
        std::string token;
        Status status = registry.open(transport, kind, user, nullptr, now, &token);
        if (refusal != nullptr) *refusal = status.message();
        return token;
    }

    // This is a use, not a mere look: on success the release at `now` restarts the idle time. With
    // a limit of 100 s, a session probed at 99 s lasts until 199 s.
    bool live(SessionRegistry& registry, const std::string& token, Transport transport,
              Clock::time_point now) {
        SessionKind kind;
        std::shared_ptr<TransferScope> scope;
        if (!registry.acquire(token, transport, now, &kind, &scope)) return false;
        registry.release(token, now);
        return true;
    }

    AccessLimits limits_;
};

// The third session for alice meets the login cap while the total is still 2. The transfer session
// then brings the total to 3, so bob is refused although he has none open. At 100 s the sessions
// of alice have been idle for the full limit and no longer count.
TEST_F(SessionsTest, NetworkSessionsAreCappedPerLoginAndInTotalButNotOnTheLocalSocket) {
    SessionRegistry registry(limits_);
    std::string refusal;
    EXPECT_FALSE(open(registry, Transport::kTcp, SessionKind::kClient, "alice", kStart).empty());
    EXPECT_FALSE(open(registry, Transport::kTcp, SessionKind::kClient, "alice", kStart).empty());
    EXPECT_TRUE(open(registry, Transport::kTcp, SessionKind::kClient, "alice", kStart, &refusal).empty());
    EXPECT_EQ(refusal, "too many sessions open for this login; try again later");
    EXPECT_FALSE(open(registry, Transport::kTcp, SessionKind::kTransfer, "", kStart).empty());
    EXPECT_TRUE(open(registry, Transport::kTcp, SessionKind::kClient, "bob", kStart, &refusal).empty());
    EXPECT_EQ(refusal, "too many sessions open on this node; try again later");
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(open(registry, Transport::kLocal, SessionKind::kClient, "", kStart).empty());
    // Ended sessions make room again.
    EXPECT_FALSE(
        open(registry, Transport::kTcp, SessionKind::kClient, "alice", kStart + seconds(100)).empty());
}

TEST_F(SessionsTest, ASessionEndsOnlyAfterBeingIdleAndNeverWhileACallUsesIt) {
    SessionRegistry registry(limits_);
    std::string idle = open(registry, Transport::kTcp, SessionKind::kClient, "alice", kStart);
    std::string busy = open(registry, Transport::kTcp, SessionKind::kClient, "bob", kStart);
    std::string transfer = open(registry, Transport::kTcp, SessionKind::kTransfer, "", kStart);
    EXPECT_TRUE(live(registry, idle, Transport::kTcp, kStart + seconds(99)));
    // The session is live at this moment, as the line before shows, so the refusal comes from the
    // transport alone: a token opened over TCP is not accepted on the local socket.
    EXPECT_FALSE(live(registry, idle, Transport::kLocal, kStart + seconds(99)));
    SessionKind kind;
    std::shared_ptr<TransferScope> scope;
    // This acquire stays open until the release at 500 s. The probe of the same session in between
    // acquires and releases it once more, and must not end this outer use.
    ASSERT_TRUE(registry.acquire(busy, Transport::kTcp, kStart + seconds(10), &kind, &scope));
    EXPECT_EQ(kind, SessionKind::kClient);
    EXPECT_TRUE(live(registry, transfer, Transport::kTcp, kStart + seconds(99)));
    EXPECT_TRUE(live(registry, idle, Transport::kTcp, kStart + seconds(198)));
    // A long call outlasts the idle time; the session counts as used when it ends.
    EXPECT_TRUE(live(registry, busy, Transport::kTcp, kStart + seconds(500)));
    EXPECT_FALSE(live(registry, idle, Transport::kTcp, kStart + seconds(500)));
    EXPECT_FALSE(live(registry, transfer, Transport::kTcp, kStart + seconds(500)));
    registry.release(busy, kStart + seconds(500));
    EXPECT_TRUE(live(registry, busy, Transport::kTcp, kStart + seconds(599)));
    // The last use was at 599 s, so at 699 s the session has been idle for exactly 100 s, and that
    // already ends it.
    EXPECT_FALSE(live(registry, busy, Transport::kTcp, kStart + seconds(699)));
    // Ended sessions are gone from the registry, not just refused, so they take up no room.
    EXPECT_EQ(registry.size(), 0u);
}

// The shorter of the two limits holds for a transfer session. Here ten minutes end it under a
// session limit of two hours; in the test before, 401 s of idling end it under a limit of 100 s.
TEST_F(SessionsTest, ATransferSessionEndsAfterTenMinutesIdleWhateverTheSessionIdleTime) {
    limits_.sessionIdle = std::chrono::hours(2);
    SessionRegistry registry(limits_);
    std::string transfer = open(registry, Transport::kTcp, SessionKind::kTransfer, "", kStart);
    std::string client = open(registry, Transport::kTcp, SessionKind::kClient, "alice", kStart);
    EXPECT_FALSE(live(registry, transfer, Transport::kTcp, kStart + std::chrono::minutes(10)));
    EXPECT_TRUE(live(registry, client, Transport::kTcp, kStart + std::chrono::minutes(10)));
}

}  // namespace
}  // namespace kragent
