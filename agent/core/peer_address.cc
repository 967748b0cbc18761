#include "agent/core/peer_address.h"

#include "agent/core/relay_peer.h"

namespace kragent {

// TCP clients reach gRPC only through the agent's TLS relay, which names the client in the peer text.
std::string peerAddress(const grpc::ServerContext& context) {
    RelayPeer relayed;
    if (parseRelayPeer(context.peer(), &relayed)) return tcpPeerText(relayed.host, relayed.port);
    return context.peer();
}

std::string peerHost(const grpc::ServerContext& context) {
    RelayPeer relayed;
    return parseRelayPeer(context.peer(), &relayed) ? relayed.host : std::string();
}

}  // namespace kragent
