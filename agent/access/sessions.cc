#include "agent/access/sessions.h"

#include <sodium.h>

#include "agent/base/random_id.h"

namespace kragent {
namespace {

constexpr std::chrono::hours kIdleLimit(24);
// A transfer session serves one backup: its streams follow each other closely.
constexpr std::chrono::minutes kTransferIdleLimit(10);

std::chrono::steady_clock::duration idleLimit(SessionKind kind) {
    return kind == SessionKind::kTransfer ? std::chrono::steady_clock::duration(kTransferIdleLimit)
                                          : std::chrono::steady_clock::duration(kIdleLimit);
}

}  // namespace

std::string secretDigest(const std::string& secret) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string SessionRegistry::open(Transport transport, SessionKind kind) {
    std::string token = randomHex(32);
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    forgetIdle(now);
    sessions_[secretDigest(token)] = Session{transport, kind, now};
    return token;
}

bool SessionRegistry::check(const std::string& token, Transport transport, SessionKind* kind) {
    std::string digest = secretDigest(token);
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sessions_.find(digest);
    if (found == sessions_.end() || found->second.transport != transport) return false;
    if (now - found->second.lastUse > idleLimit(found->second.kind)) {
        sessions_.erase(found);
        return false;
    }
    found->second.lastUse = now;
    *kind = found->second.kind;
    return true;
}

void SessionRegistry::forgetIdle(std::chrono::steady_clock::time_point now) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        it = now - it->second.lastUse > idleLimit(it->second.kind) ? sessions_.erase(it) : std::next(it);
    }
}

}  // namespace kragent
