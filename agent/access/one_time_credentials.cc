#include "agent/access/one_time_credentials.h"

#include <sodium.h>

#include "agent/access/sessions.h"
#include "agent/base/random_id.h"

namespace kragent {
namespace {

constexpr std::chrono::minutes kLifetime(5);

}  // namespace

void OneTimeCredentials::generate(std::string* login, std::string* password) {
    *login = "peer-" + randomHex(8);
    *password = randomHex(24);
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    forgetExpired(now);
    entries_[*login] = Entry{secretDigest(*password), now + kLifetime};
}

OneTimeCredentials::Check OneTimeCredentials::consume(const std::string& login, const std::string& password) {
    std::string digest = secretDigest(password);
    std::lock_guard<std::mutex> lock(mutex_);
    forgetExpired(std::chrono::steady_clock::now());
    auto found = entries_.find(login);
    if (found == entries_.end()) return Check::kUnknownLogin;
    if (sodium_memcmp(digest.data(), found->second.passwordDigest.data(), digest.size()) != 0) {
        return Check::kWrongPassword;
    }
    entries_.erase(found);
    return Check::kAccepted;
}

void OneTimeCredentials::forgetExpired(std::chrono::steady_clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = now >= it->second.expiry ? entries_.erase(it) : std::next(it);
    }
}

}  // namespace kragent
