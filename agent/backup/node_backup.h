#ifndef AGENT_BACKUP_NODE_BACKUP_H_
#define AGENT_BACKUP_NODE_BACKUP_H_

#include "agent/core/agent_core.h"
#include "agent/core/request_events.h"
#include "base/status.h"
#include "krl.pb.h"

namespace kragent {

// Backs up the node's containers that the request names, one after another in CTID order, into the
// storage it names, and lists the backups made. Without ignore-errors the first failure ends the request;
// with it, unreadable files are left out with a warning, a container that fails is skipped, and the request
// fails at the end naming the containers that were not backed up. A container whose configuration can't be
// read fails so, naming its file. Runs on the request's thread.
base::Status backupContainers(AgentCore& core, const krl::wire::Backup& request, RequestEvents& events,
                              krl::wire::BackupList* created);

}  // namespace kragent

#endif  // AGENT_BACKUP_NODE_BACKUP_H_
