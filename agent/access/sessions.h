#ifndef AGENT_ACCESS_SESSIONS_H_
#define AGENT_ACCESS_SESSIONS_H_

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "agent/access/access_limits.h"
#include "agent/access/transfer_scope.h"
#include "base/status.h"

namespace kragent {

// Which of the agent's servers a client came through.
enum class Transport { kLocal, kTcp };

// Who opened a session: a client of this node (the machine's administrator or a user), or the agent of
// another member of the node's server group, which may only forward its own clients' requests for this node
// and stream backups.
// A peer agent that logged in with one-time credentials may only make the streams of its transfer's scope.
enum class SessionKind { kClient, kGroupMember, kTransfer };

// The sessions that Login opened. A client proves its session with the token on every call; the token is
// only good on the transport that opened it. Only token digests are kept, so neither a lookup's timing nor
// the agent's memory gives a token away. A session ends once unused for SESSION_IDLE (a transfer's sooner);
// one that a call is using never ends. Network sessions are capped in total (SESSIONS) and per login
// (USER_SESSIONS); the local socket's are not. Opening and finding sessions cost the same however many
// there are. Time comes from the caller. Thread-safe.
class SessionRegistry {
public:
    using Clock = std::chrono::steady_clock;

    explicit SessionRegistry(const AccessLimits& limits);
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    // Opens a session and tells its token (random, hex); `user` is the login a network client's session
    // counts for, `scope` what a transfer session may do. Fails (kBusy) at a cap, saying which.
    base::Status open(Transport transport, SessionKind kind, const std::string& user,
                      std::shared_ptr<TransferScope> scope, Clock::time_point now, std::string* token);
    // The token names a live session opened on this transport: tells its kind and scope, and holds it in use
    // until `release`.
    bool acquire(const std::string& token, Transport transport, Clock::time_point now, SessionKind* kind,
                 std::shared_ptr<TransferScope>* scope);
    void release(const std::string& token, Clock::time_point now);

    size_t size() const;

private:
    struct Session {
        Transport transport;
        SessionKind kind;
        std::string user;                      // counted in perUser_ when not empty
        std::shared_ptr<TransferScope> scope;  // a transfer session's; null for any other
        int uses = 0;
        Clock::time_point expiry;  // while unused; its key in byExpiry_
    };
    using Sessions = std::map<std::string, Session>;

    void forgetDue(Clock::time_point now);
    void erase(Sessions::iterator session);
    Clock::duration idleLimit(SessionKind kind) const;

    const AccessLimits limits_;
    mutable std::mutex mutex_;
    Sessions sessions_;  // token digest -> session; guarded by mutex_
    std::set<std::pair<Clock::time_point, std::string>> byExpiry_;  // unused sessions; guarded by mutex_
    std::map<std::string, int> perUser_;                            // guarded by mutex_
    int network_ = 0;                                               // guarded by mutex_
};

// Holds a call's session in use while it lives.
class SessionUse {
public:
    SessionUse(SessionRegistry& registry, std::string token, Transport transport);
    ~SessionUse();
    SessionUse(const SessionUse&) = delete;
    SessionUse& operator=(const SessionUse&) = delete;

    // False when the token names no live session of the transport.
    bool valid() const { return valid_; }
    SessionKind kind() const { return kind_; }
    // What a transfer session may do; null for any other session.
    TransferScope* scope() const { return scope_.get(); }

private:
    SessionRegistry& registry_;
    std::string token_;
    SessionKind kind_ = SessionKind::kClient;
    std::shared_ptr<TransferScope> scope_;
    bool valid_;
};

// Digest (hex) of a secret, for keeping and comparing it without keeping it.
std::string secretDigest(const std::string& secret);

}  // namespace kragent

#endif  // AGENT_ACCESS_SESSIONS_H_
