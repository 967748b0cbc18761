/*
 * Joins the address with the agents' port and keeps no state.
 */
#include "agent/group/tcp_target.h"

#include "proto/transport.h"
#include "util/agent_address.h"

namespace kragent {

std::string tcpTarget(const std::string& address) { return hostPort(address, kAgentPort); }

}  // namespace kragent
