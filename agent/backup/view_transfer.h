#ifndef AGENT_BACKUP_VIEW_TRANSFER_H_
#define AGENT_BACKUP_VIEW_TRANSFER_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "agent/core/agent_core.h"
#include "base/status.h"
#include "store/archive_source.h"
#include "store/storage.h"

namespace kragent {

// The whole view of a backup as one entry index, open for sending to another agent (a restore's source, a
// backup's base): the backup's own index when it holds the whole view, else its chain's merged view,
// written to the node's spool and removed there at once (the open file reads on). Fills its size and the IDs
// of the backups whose archives hold the view's entries.
base::Status openWholeView(AgentCore& core, store::Storage& storage, const std::string& backupId,
                           std::unique_ptr<store::ArchiveSource>* index, uint64_t* size,
                           std::set<std::string>* holders);

}  // namespace kragent

#endif  // AGENT_BACKUP_VIEW_TRANSFER_H_
