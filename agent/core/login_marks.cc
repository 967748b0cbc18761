/*
 * Keeps one flag per open connection under a mutex: open() adds it as false, markLoggedIn() raises
 * it and close() removes it.
 */
#include "agent/core/login_marks.h"

#include "agent/core/relay_peer.h"

namespace kragent {

void LoginMarks::markLoggedIn(const grpc::ServerContext& context) {
    RelayPeer peer;
    if (!parseRelayPeer(context.peer(), &peer)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up rather than written with [], so a late call can't bring back an entry that close()
    // removed.
    auto found = connections_.find(peer.connection);
    if (found != connections_.end()) found->second = true;
}

void LoginMarks::open(uint64_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_[connection] = false;
}

bool LoginMarks::loggedIn(uint64_t connection) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = connections_.find(connection);
    return found != connections_.end() && found->second;
}

void LoginMarks::close(uint64_t connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(connection);
}

}  // namespace kragent
