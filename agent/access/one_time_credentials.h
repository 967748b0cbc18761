#ifndef AGENT_ACCESS_ONE_TIME_CREDENTIALS_H_
#define AGENT_ACCESS_ONE_TIME_CREDENTIALS_H_

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/access/transfer_scope.h"
#include "base/status.h"

namespace kragent {

// Credentials made for a peer agent's single transfer: a random login and password that log in once, within
// a few minutes, to a session bound to that transfer's scope. Only the password's digest is kept. At most
// `limit` are made a minute and at most `limit` wait unused, so that they can't be used to open sessions in
// bulk. Thread-safe.
class OneTimeCredentials {
public:
    enum class Check { kAccepted, kUnknownLogin, kWrongPassword };

    explicit OneTimeCredentials(int limit);
    OneTimeCredentials(const OneTimeCredentials&) = delete;
    OneTimeCredentials& operator=(const OneTimeCredentials&) = delete;

    // Makes a new pair for the transfer `scope`; fails (kBusy) beyond the limits.
    base::Status generate(std::shared_ptr<TransferScope> scope, std::string* login, std::string* password);
    // Checks a pair; an accepted one is used up and tells the scope it was made for.
    Check consume(const std::string& login, const std::string& password,
                  std::shared_ptr<TransferScope>* scope);

private:
    struct Entry {
        std::string passwordDigest;
        std::chrono::steady_clock::time_point expiry;
        std::shared_ptr<TransferScope> scope;
    };

    void forgetExpired(std::chrono::steady_clock::time_point now);

    const int limit_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // login -> entry; guarded by mutex_
    // Pairs that may still be made now, refilled at `limit_` a minute up to `limit_`; guarded by mutex_.
    double allowance_;
    std::chrono::steady_clock::time_point refilled_;  // guarded by mutex_
};

}  // namespace kragent

#endif  // AGENT_ACCESS_ONE_TIME_CREDENTIALS_H_
