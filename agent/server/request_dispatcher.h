#ifndef AGENT_SERVER_REQUEST_DISPATCHER_H_
#define AGENT_SERVER_REQUEST_DISPATCHER_H_

#include <functional>
#include <set>
#include <string>

#include "agent/core/agent_core.h"
#include "agent/core/request_events.h"
#include "base/status.h"
#include "krl.pb.h"

namespace kragent {

// A login's password check, while it holds its turn: for faults only.
constexpr char kPasswordCheckOperation[] = "password_check";

// Every operation name a request can carry, the login's, its password check's and those of the backup and
// restore streams.
std::set<std::string> faultableOperations();

// How far a request sees: this node alone, or its whole server group. Only the machine's administrator on
// the local socket reaches the group through this node; a user logged in over TCP, and another member
// forwarding its clients' requests, see this node alone.
enum class Reach { kNode, kGroup };

// Runs one request for the node and fills its result. Long operations report progress through `events`,
// poll it for a cancel and stop with ErrorCode::kCancelled once it says so. Any thread.
base::Status runRequest(AgentCore& core, const krl::wire::Request& request, Reach reach,
                        RequestEvents& events, krl::wire::Result* result);

}  // namespace kragent

#endif  // AGENT_SERVER_REQUEST_DISPATCHER_H_
