#ifndef AGENT_BACKUP_BACKUP_QUERIES_H_
#define AGENT_BACKUP_BACKUP_QUERIES_H_

#include "agent/core/agent_core.h"
#include "agent/core/request_events.h"
#include "base/status.h"
#include "krl.pb.h"

namespace kragent {

// The catalogue reads of this node's backup storage. Both answer from the catalogue's indexes alone,
// never from the backups' data; a storage folder that does not exist is an error. Any thread.

// The backups the request selects, oldest first: of one container (by source EID), by ID, the newest of
// each container, from the configured folder or the custom one the request gives. A long list goes out in
// parts through `events`; `list` receives the last part.
base::Status listBackups(AgentCore& core, const krl::wire::ListBackups& request, RequestEvents& events,
                         krl::wire::BackupList* list);

// One backup of the configured folder, with, when asked, the backed-up environment: its configuration as
// stored with the backup.
base::Status getBackupInfo(AgentCore& core, const krl::wire::GetBackupInfo& request,
                           krl::wire::BackupInfo* info);

}  // namespace kragent

#endif  // AGENT_BACKUP_BACKUP_QUERIES_H_
