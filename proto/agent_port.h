#ifndef PROTO_AGENT_PORT_H_
#define PROTO_AGENT_PORT_H_

// The TCP port every agent listens on; agents and the client library reach each other on it.
constexpr int kAgentPort = 7431;

#endif  // PROTO_AGENT_PORT_H_
