#ifndef AGENT_SERVER_AGENT_SERVER_H_
#define AGENT_SERVER_AGENT_SERVER_H_

#include "agent/core/agent_options.h"

namespace kragent {

// Runs the agent in the foreground until SIGTERM or SIGINT: checks the node's configuration, takes the
// runtime folder and the root, serves the local socket and each --listen address, and stops cleanly. Returns
// the exit status: 0 after a clean stop, 1 (after one line on stderr) when it can't start. Must be called
// from main before any other thread exists.
int runAgent(const AgentOptions& options);

}  // namespace kragent

#endif  // AGENT_SERVER_AGENT_SERVER_H_
