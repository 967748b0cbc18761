/*
 * Gives a gRPC call's peer as text, whole or cut to its host, with an empty host for a peer that
 * is neither IPv4 nor IPv6.
 */
#include "agent/server/peer_address.h"

namespace kragent {

std::string peerAddress(const grpc::ServerContext& context) { return context.peer(); }

std::string peerHost(const grpc::ServerContext& context) {
    const std::string peer = context.peer();
    std::string host;
    if (peer.rfind("ipv4:", 0) == 0) {
        host = peer.substr(5);
    } else if (peer.rfind("ipv6:", 0) == 0) {
        host = peer.substr(5);
    } else {
        return std::string();
    }
    // The last colon starts the port: "[::1]:50" becomes "[::1]" here and "::1" below.
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) host.erase(colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace kragent
