#ifndef AGENT_GROUP_TCP_TARGET_H_
#define AGENT_GROUP_TCP_TARGET_H_

#include <string>

namespace kragent {

// The gRPC target of the agents' TCP port on a host name or IP address ("10.0.0.1:7431", "[::1]:7431").
std::string tcpTarget(const std::string& address);

}  // namespace kragent

#endif  // AGENT_GROUP_TCP_TARGET_H_
