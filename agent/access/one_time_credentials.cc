/*
 * Makes random login and password pairs for single transfers and takes each back at most once.
 * generate stores a pair's digest, expiry and scope under its login; consume finds the entry,
 * compares digests and hands the scope over. Both drop expired entries first, under the same
 * mutex, so no timer is needed and an expired pair neither logs in nor takes up room.
 */
#include "agent/access/one_time_credentials.h"

#include <sodium.h>

#include <algorithm>

#include "agent/access/sessions.h"
#include "base/random_id.h"

namespace kragent {

using base::ErrorCode;
using base::randomHex;
using base::Status;

namespace {

constexpr std::chrono::minutes kLifetime(5);

}  // namespace

OneTimeCredentials::OneTimeCredentials(int limit)
    : limit_(limit), allowance_(limit), refilled_(std::chrono::steady_clock::now()) {}

Status OneTimeCredentials::generate(std::shared_ptr<TransferScope> scope, std::string* login,
                                    std::string* password) {
    std::string madeLogin = "peer-" + randomHex(8);
    std::string madePassword = randomHex(24);
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    forgetExpired(now);
    // The time is counted in fractions of a minute, so the allowance grows smoothly: with a limit
    // of 64, 15 s add 16 pairs. A refused call still keeps what has been refilled.
    std::chrono::duration<double, std::ratio<60>> sinceRefill = now - refilled_;
    allowance_ = std::min<double>(limit_, allowance_ + sinceRefill.count() * limit_);
    refilled_ = now;
    if (allowance_ < 1 || static_cast<int>(entries_.size()) >= limit_)
        return Status::error(ErrorCode::kBusy,
                             "too many one-time credentials asked for; try again in a minute");
    allowance_ -= 1;
    entries_[madeLogin] = Entry{secretDigest(madePassword), now + kLifetime, std::move(scope)};
    *login = std::move(madeLogin);
    *password = std::move(madePassword);
    return Status();
}

// An expired or already used login is reported as unknown. A wrong password leaves the entry in
// place, so the right one is still accepted until the expiry.
OneTimeCredentials::Check OneTimeCredentials::consume(const std::string& login, const std::string& password,
                                                      std::shared_ptr<TransferScope>* scope) {
    std::string digest = secretDigest(password);
    std::lock_guard<std::mutex> lock(mutex_);
    forgetExpired(std::chrono::steady_clock::now());
    auto found = entries_.find(login);
    if (found == entries_.end()) return Check::kUnknownLogin;
    // The comparison takes the same time wherever the digests differ; both have the same length,
    // as secretDigest makes them.
    if (sodium_memcmp(digest.data(), found->second.passwordDigest.data(), digest.size()) != 0) {
        return Check::kWrongPassword;
    }
    *scope = std::move(found->second.scope);
    // Erased under the lock that found it, so two logins at once can't both use the pair.
    entries_.erase(found);
    return Check::kAccepted;
}

void OneTimeCredentials::forgetExpired(std::chrono::steady_clock::time_point now) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = now >= it->second.expiry ? entries_.erase(it) : std::next(it);
    }
}

}  // namespace kragent
