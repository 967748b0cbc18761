#ifndef AGENT_ACCESS_LOGIN_THROTTLE_H_
#define AGENT_ACCESS_LOGIN_THROTTLE_H_

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "agent/access/access_limits.h"

namespace kragent {

// Slows down guessing passwords from one client address. After a few failed logins each further failure
// makes the address wait longer before its next login is checked (LOGIN_DELAY, doubling), and at
// LOGIN_FAILURES the address is locked for LOGIN_LOCK. A login that comes too early is refused at once, so
// no server thread sleeps for an attacker. A successful login clears the address's failures; failures are
// forgotten after LOGIN_LOCK without one. The log hears of each lock and of the number of refused attempts
// when the address is forgotten, never of each attempt. IPv6 addresses count by their /64 network, which one
// machine may own whole. The empty address (the local socket) is never slowed. At most `maxAddresses` are
// remembered; beyond, the one closest to being forgotten goes first. Time comes from the caller. Thread-safe.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;

    LoginThrottle(const AccessLimits& limits, size_t maxAddresses);
    LoginThrottle(const LoginThrottle&) = delete;
    LoginThrottle& operator=(const LoginThrottle&) = delete;

    // Whether a login from the address may be checked now; when not, `wait` is how long it stays refused
    // (whole seconds, at least 1).
    bool admit(const std::string& address, Clock::time_point now, std::chrono::seconds* wait);
    void failed(const std::string& address, Clock::time_point now);
    void succeeded(const std::string& address, Clock::time_point now);

    // How many addresses are remembered.
    size_t size() const;

private:
    struct Entry {
        int failures = 0;
        Clock::time_point nextTry;   // no login is checked before this
        bool locked = false;         // nextTry is then the lock's end
        Clock::time_point forgetAt;  // the entry's key in byForgetTime_
        long refused = 0;            // attempts refused since the entry was made
    };
    using Entries = std::map<std::string, Entry>;

    void forgetDue(Clock::time_point now);
    void forget(Entries::iterator entry);
    void schedule(Entries::iterator entry, Clock::time_point forgetAt);
    Clock::duration delayAfter(int failures) const;

    const AccessLimits limits_;
    const size_t maxAddresses_;
    mutable std::mutex mutex_;
    Entries entries_;                                                   // guarded by mutex_
    std::set<std::pair<Clock::time_point, std::string>> byForgetTime_;  // guarded by mutex_
};

// What throttling counts an address by: an IPv4 address as it is, an IPv6 one by its /64 network.
std::string throttleKey(const std::string& address);

}  // namespace kragent

#endif  // AGENT_ACCESS_LOGIN_THROTTLE_H_
