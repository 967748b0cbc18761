#ifndef PROTO_OPERATION_NAME_H_
#define PROTO_OPERATION_NAME_H_

#include <string>
#include <vector>

#include "krl.pb.h"

// How logs, diagnostics and the agent's fault switch name operations: a request's operation by the name of
// its op field ("get_storage_config"), the login by kLoginOperation, a backup stream by kStoreOperation and
// a restore's data stream by kFetchOperation.
constexpr char kLoginOperation[] = "login";
// A backup streamed from another node's agent.
constexpr char kStoreOperation[] = "store";
// A backup's data streamed to another node's agent that restores it.
constexpr char kFetchOperation[] = "fetch";

// The name of the request's operation; empty when none is set.
std::string operationName(const krl::wire::Request& request);

// The name of every operation a request can carry.
std::vector<std::string> requestOperationNames();

#endif  // PROTO_OPERATION_NAME_H_
