#ifndef AGENT_ACCESS_ACCESS_LIMITS_H_
#define AGENT_ACCESS_ACCESS_LIMITS_H_

#include <chrono>

namespace kragent {

// How much the agent lets network clients ask of its logins and sessions; node.conf may change each one
// (the key is named beside it). The local socket is never refused by these limits.
struct AccessLimits {
    // LOGIN_QUEUE: logins that may wait for a password check while others run; more are refused at once.
    int loginQueue = 16;
    // LOGIN_DELAY: after a few failed logins from one address, the wait before the next may be tried;
    // it doubles with each further failure.
    std::chrono::seconds loginDelay{1};
    // LOGIN_FAILURES: failed logins from one address that lock it.
    int loginFailures = 10;
    // LOGIN_LOCK: how long a locked address is refused; also how long failures are remembered.
    std::chrono::seconds loginLock{900};
    // SESSIONS: sessions opened over the network, at once.
    int sessions = 4096;
    // USER_SESSIONS: sessions of one login, at once.
    int userSessions = 256;
    // SESSION_IDLE: a session unused for this long ends.
    std::chrono::seconds sessionIdle{3600};
    // ONE_TIME_CREDENTIALS: one-time credentials made per minute, and unused at once.
    int oneTimeCredentials = 64;
};

}  // namespace kragent

#endif  // AGENT_ACCESS_ACCESS_LIMITS_H_
