#ifndef AGENT_ACCESS_PASSWORD_CHECKS_H_
#define AGENT_ACCESS_PASSWORD_CHECKS_H_

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace kragent {

// Turns for checking passwords. A check of a slow hash takes 64 MiB for about 140 ms, so a few run at once;
// a bounded number of logins wait for a turn, and one client address (as LoginThrottle counts addresses)
// holds at most a few of the places, so that a crowd of logins from one address can't keep the others
// waiting. A login that finds no place is refused at once rather than left to time out. Thread-safe.
class PasswordChecks {
public:
    // `queue`: how many may wait while others run.
    explicit PasswordChecks(int queue);
    PasswordChecks(const PasswordChecks&) = delete;
    PasswordChecks& operator=(const PasswordChecks&) = delete;

    // Holds a turn while it lives, once granted.
    class Turn {
    public:
        Turn(PasswordChecks& checks, const std::string& address);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // False when the login found no place and must be refused.
        bool granted() const { return granted_; }

    private:
        PasswordChecks& checks_;
        std::string address_;
        bool granted_;
    };

private:
    bool enter(const std::string& address);
    void leave(const std::string& address);
    // Counts a refusal; the log hears of refusals at most once a minute.
    void noteRefusal();

    const int queue_;
    std::mutex mutex_;
    std::condition_variable freed_;
    int running_ = 0;                    // guarded by mutex_
    int waiting_ = 0;                    // guarded by mutex_
    std::map<std::string, int> places_;  // address -> places it holds, running or waiting; guarded by mutex_
    int refusedUnreported_ = 0;          // guarded by mutex_
    std::chrono::steady_clock::time_point lastReport_;  // guarded by mutex_
    bool reported_ = false;                             // guarded by mutex_
};

}  // namespace kragent

#endif  // AGENT_ACCESS_PASSWORD_CHECKS_H_
