/*
 * Keeps the open sessions under the digests of their tokens, together with the counts that the
 * caps are checked against. open adds a session; acquire and release bracket each call that uses
 * it, which SessionUse does by its lifetime. A session has a pair in byExpiry_ only while no call
 * uses it, so forgetDue, which looks there alone, can't end one in use. It runs at the start of
 * open and acquire, so idle sessions end when one of these is next called.
 */
#include "agent/access/sessions.h"

#include <sodium.h>

#include <algorithm>

#include "base/random_id.h"

namespace kragent {

using base::ErrorCode;
using base::randomHex;
using base::Status;

namespace {

// A transfer session serves one backup: its streams follow each other closely.
constexpr std::chrono::minutes kTransferIdleLimit(10);

}  // namespace

// An unkeyed hash, so the same secret gives the same text each time and the digest can serve as a
// map key. The extra byte in `hex` is for the terminating zero.
std::string secretDigest(const std::string& secret) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(secret.data()),
                       secret.size(), nullptr, 0);
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

SessionRegistry::SessionRegistry(const AccessLimits& limits) : limits_(limits) {}

Status SessionRegistry::open(Transport transport, SessionKind kind, const std::string& user,
                             std::shared_ptr<TransferScope> scope, Clock::time_point now,
                             std::string* token) {
    std::string made = randomHex(32);
    std::string digest = secretDigest(made);
    bool network = transport == Transport::kTcp;
    // Empty means that no login's count applies: local sessions, and those of group members and
    // transfers. The latter two still count towards the network total when they come over TCP.
    std::string counted = network && kind == SessionKind::kClient ? user : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    // Ended sessions must go before the caps are checked, or they would still take up places.
    forgetDue(now);
    if (network && network_ >= limits_.sessions)
        return Status::error(ErrorCode::kBusy, "too many sessions open on this node; try again later");
    if (!counted.empty() && perUser_[counted] >= limits_.userSessions)
        return Status::error(ErrorCode::kBusy, "too many sessions open for this login; try again later");
    Clock::time_point expiry = now + idleLimit(kind);
    sessions_[digest] = Session{transport, kind, counted, std::move(scope), 0, expiry};
    byExpiry_.emplace(expiry, digest);
    if (network) ++network_;
    if (!counted.empty()) ++perUser_[counted];
    *token = std::move(made);
    return Status();
}

bool SessionRegistry::acquire(const std::string& token, Transport transport, Clock::time_point now,
                              SessionKind* kind, std::shared_ptr<TransferScope>* scope) {
    std::string digest = secretDigest(token);
    std::lock_guard<std::mutex> lock(mutex_);
    forgetDue(now);
    auto found = sessions_.find(digest);
    if (found == sessions_.end() || found->second.transport != transport) return false;
    Session& session = found->second;
    // Only the first of several overlapping uses takes the session off the expiry list; its pair
    // is found by the old expiry, which must not have changed since it was added.
    if (session.uses++ == 0) byExpiry_.erase({session.expiry, digest});
    *kind = session.kind;
    *scope = session.scope;
    return true;
}

void SessionRegistry::release(const std::string& token, Clock::time_point now) {
    std::string digest = secretDigest(token);
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = sessions_.find(digest);
    if (found == sessions_.end()) return;
    Session& session = found->second;
    // Other calls still use the session; the last one to finish starts a fresh idle period.
    if (--session.uses > 0) return;
    session.expiry = now + idleLimit(session.kind);
    byExpiry_.emplace(session.expiry, digest);
}

size_t SessionRegistry::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sessions_.size();
}

void SessionRegistry::forgetDue(Clock::time_point now) {
    while (!byExpiry_.empty() && byExpiry_.begin()->first <= now)
        erase(sessions_.find(byExpiry_.begin()->second));
}

// Undoes what open counted. The session must be unused, as its uses are not looked at here.
void SessionRegistry::erase(Sessions::iterator session) {
    byExpiry_.erase({session->second.expiry, session->first});
    if (session->second.transport == Transport::kTcp) --network_;
    if (!session->second.user.empty()) {
        auto user = perUser_.find(session->second.user);
        if (--user->second == 0) perUser_.erase(user);
    }
    sessions_.erase(session);
}

// With the default hour a transfer session gets 10 minutes; with sessionIdle at 5 minutes it gets
// 5.
SessionRegistry::Clock::duration SessionRegistry::idleLimit(SessionKind kind) const {
    Clock::duration idle = limits_.sessionIdle;
    return kind == SessionKind::kTransfer ? std::min<Clock::duration>(idle, kTransferIdleLimit) : idle;
}

// valid_ is declared last, so kind_ and scope_ are already initialised when acquire fills them in.
// When it fails they stay kClient and null, so valid() must be asked first.
SessionUse::SessionUse(SessionRegistry& registry, std::string token, Transport transport)
    : registry_(registry),
      token_(std::move(token)),
      valid_(registry.acquire(token_, transport, SessionRegistry::Clock::now(), &kind_, &scope_)) {}

SessionUse::~SessionUse() {
    if (valid_) registry_.release(token_, SessionRegistry::Clock::now());
}

}  // namespace kragent
