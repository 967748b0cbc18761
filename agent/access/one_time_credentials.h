#ifndef AGENT_ACCESS_ONE_TIME_CREDENTIALS_H_
#define AGENT_ACCESS_ONE_TIME_CREDENTIALS_H_

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace kragent {

// Credentials made for a peer agent's single transfer: a random login and password that log in once, within
// a few minutes. Only the password's digest is kept. Thread-safe.
class OneTimeCredentials {
public:
    enum class Check { kAccepted, kUnknownLogin, kWrongPassword };

    // Makes a new pair.
    void generate(std::string* login, std::string* password);
    // Checks a pair; an accepted one is used up.
    Check consume(const std::string& login, const std::string& password);

private:
    struct Entry {
        std::string passwordDigest;
        std::chrono::steady_clock::time_point expiry;
    };

    void forgetExpired(std::chrono::steady_clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // login -> entry; guarded by mutex_
};

}  // namespace kragent

#endif  // AGENT_ACCESS_ONE_TIME_CREDENTIALS_H_
