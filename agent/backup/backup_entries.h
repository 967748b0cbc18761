#ifndef AGENT_BACKUP_BACKUP_ENTRIES_H_
#define AGENT_BACKUP_BACKUP_ENTRIES_H_

#include "agent/core/agent_core.h"
#include "base/status.h"
#include "krl.pb.h"

namespace kragent {

// Lists folders inside a backup from its entry index, which holds the whole view of the container's tree
// at that backup (for an incremental or differential backup, its chain's view), so nothing is unpacked.
// The backup and its storage folder come from the request's backup address. Fails for a folder the view
// lacks or an entry that is no folder. Runs on the request's thread.
base::Status listBackupEntries(AgentCore& core, const krl::wire::ListBackupEntries& request,
                               krl::wire::BackupEntries* result);

}  // namespace kragent

#endif  // AGENT_BACKUP_BACKUP_ENTRIES_H_
