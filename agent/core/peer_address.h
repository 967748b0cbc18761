#ifndef AGENT_CORE_PEER_ADDRESS_H_
#define AGENT_CORE_PEER_ADDRESS_H_

#include <grpcpp/server_context.h>

#include <string>

namespace kragent {

// Who is on the other end of a call, for the log: "ipv4:ADDRESS:PORT" and the like.
std::string peerAddress(const grpc::ServerContext& context);

// The peer's network address without the port: what limits and login throttling count by. Empty for a
// peer of the local socket.
std::string peerHost(const grpc::ServerContext& context);

}  // namespace kragent

#endif  // AGENT_CORE_PEER_ADDRESS_H_
