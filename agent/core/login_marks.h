#ifndef AGENT_CORE_LOGIN_MARKS_H_
#define AGENT_CORE_LOGIN_MARKS_H_

#include <grpcpp/server_context.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace kragent {

// Which open TCP connections have proved a login: a successful Login, or a call with a valid session (a
// client whose connection broke carries on over a new one with the session it has). The TCP gate closes a
// connection that has none by its login deadline. Thread-safe: the service marks from gRPC's threads, the
// gate reads and forgets from its own.
class LoginMarks {
public:
    LoginMarks() = default;
    LoginMarks(const LoginMarks&) = delete;
    LoginMarks& operator=(const LoginMarks&) = delete;

    // Marks the connection that carries the call; calls of the local socket and of connections already
    // closed are ignored.
    void markLoggedIn(const grpc::ServerContext& context);

    // The gate's side: a connection starts unmarked and is forgotten when it closes.
    void open(uint64_t connection);
    bool loggedIn(uint64_t connection) const;
    void close(uint64_t connection);

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint64_t, bool> connections_;
};

}  // namespace kragent

#endif  // AGENT_CORE_LOGIN_MARKS_H_
