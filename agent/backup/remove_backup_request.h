#ifndef AGENT_BACKUP_REMOVE_BACKUP_REQUEST_H_
#define AGENT_BACKUP_REMOVE_BACKUP_REQUEST_H_

#include "agent/core/agent_core.h"
#include "base/status.h"
#include "krl.pb.h"

namespace kragent {

// Removes one backup, its catalogue record and its data together, from the storage folder the request
// names (else the node's configured one). Refuses, removing nothing, when a listed backup builds on it; the
// message names those backups. Runs on the request's thread.
base::Status removeBackup(AgentCore& core, const krl::wire::RemoveBackup& request);

}  // namespace kragent

#endif  // AGENT_BACKUP_REMOVE_BACKUP_REQUEST_H_
