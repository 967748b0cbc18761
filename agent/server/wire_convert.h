#ifndef AGENT_SERVER_WIRE_CONVERT_H_
#define AGENT_SERVER_WIRE_CONVERT_H_

#include <vector>

#include "agent/group/group_trust.h"
#include "agent/node/environments.h"
#include "agent/node/storage_config.h"
#include "base/status.h"
#include "krl.pb.h"

namespace kragent {

// Conversions between the agent's own records and wire messages, where the agent meets the wire: its
// service, and its links to the other members of its server group.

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

void groupProofToWire(const GroupProof& proof, krl::wire::GroupProof* wire);
GroupProof groupProofFromWire(const krl::wire::GroupProof& wire);

}  // namespace kragent

#endif  // AGENT_SERVER_WIRE_CONVERT_H_
