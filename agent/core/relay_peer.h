#ifndef AGENT_CORE_RELAY_PEER_H_
#define AGENT_CORE_RELAY_PEER_H_

#include <cstdint>
#include <string>

namespace kragent {

// The TCP server's gRPC side sees every client through the agent's own TLS relay, over a Unix socket. The
// relay binds its end of each such socket to an abstract name that carries the connection's number and the
// client's address, so that a call can be traced back to its TCP connection: numbers are never reused while
// the agent runs, so a call that outlives its connection can't be mistaken for a later one.

// The client's address as the relay names it; `host` is numeric (an IPv4-mapped IPv6 address in its IPv4
// form), `port` the client's port.
struct RelayPeer {
    uint64_t connection = 0;
    std::string host;
    int port = 0;
};

// The abstract socket name (without its leading NUL) for a connection of this process.
std::string relayName(const RelayPeer& peer);

// Reads a call's peer text (grpc::ServerContext::peer) back into the relayed client; false for any other
// peer, including a relay of another process.
bool parseRelayPeer(const std::string& peerText, RelayPeer* peer);

// "ipv4:HOST:PORT" or "ipv6:[HOST]:PORT", as gRPC names a TCP peer.
std::string tcpPeerText(const std::string& host, int port);

}  // namespace kragent

#endif  // AGENT_CORE_RELAY_PEER_H_
