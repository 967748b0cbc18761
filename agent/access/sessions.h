#ifndef AGENT_ACCESS_SESSIONS_H_
#define AGENT_ACCESS_SESSIONS_H_

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace kragent {

// Which of the agent's servers a client came through.
enum class Transport { kLocal, kTcp };

// Who opened a session: a client of this node (the machine's administrator or a user), or the agent of
// another member of the node's server group, which may only forward its own clients' requests for this node
// and stream backups.
// A peer agent that logged in with one-time credentials may only stream the one backup it came for.
enum class SessionKind { kClient, kGroupMember, kTransfer };

// The sessions that Login opened. A client proves its session with the token on every call; the token is
// only good on the transport that opened it. Only token digests are kept, so neither a lookup's timing nor
// the agent's memory gives a token away. Sessions unused for a day are forgotten. Thread-safe.
class SessionRegistry {
public:
    // A new session's token (random, hex).
    std::string open(Transport transport, SessionKind kind);
    // The token names a live session opened on this transport; marks the session used and tells its kind.
    bool check(const std::string& token, Transport transport, SessionKind* kind);

private:
    struct Session {
        Transport transport;
        SessionKind kind;
        std::chrono::steady_clock::time_point lastUse;
    };

    void forgetIdle(std::chrono::steady_clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, Session> sessions_;  // token digest -> session; guarded by mutex_
};

// Digest (hex) of a secret, for keeping and comparing it without keeping it.
std::string secretDigest(const std::string& secret);

}  // namespace kragent

#endif  // AGENT_ACCESS_SESSIONS_H_
