#include "agent/group/tcp_target.h"

#include <arpa/inet.h>

#include "proto/agent_port.h"

namespace kragent {

std::string tcpTarget(const std::string& address) {
    in6_addr buffer;
    bool v6 = ::inet_pton(AF_INET6, address.c_str(), &buffer) == 1;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(kAgentPort);
}

}  // namespace kragent
