#ifndef AGENT_NODE_NODE_WIRE_H_
#define AGENT_NODE_NODE_WIRE_H_

#include <vector>

#include "agent/node/environments.h"
#include "agent/node/storage_config.h"
#include "base/status.h"
#include "krl.pb.h"

namespace kragent {

// Conversions between the agent's own records and wire messages, where the agent meets the wire: its
// service, and its links to other agents.

// A failed status as a request's error: its code in the wire protocol's code space, and its message.
void errorToWire(const base::Status& status, krl::wire::Error* error);
// Another agent's error; a code of none of the agent's kinds is a plain failure.
base::Status errorFromWire(const krl::wire::Error& error);

void environmentToWire(const Environment& env, krl::wire::Env* wire);
void environmentsToWire(const std::vector<Environment>& envs, krl::wire::EnvList* list);
std::vector<Environment> environmentsFromWire(const krl::wire::EnvList& list);

// The password stays on the node: a client only ever sends one.
void storageConfigToWire(const StorageConfig& config, krl::wire::DSConfiguration* wire);
// Fails (kInvalidArgument) for a kind that is none of the wire protocol's.
base::Status storageConfigFromWire(const krl::wire::DSConfiguration& wire, StorageConfig* config);

}  // namespace kragent

#endif  // AGENT_NODE_NODE_WIRE_H_
