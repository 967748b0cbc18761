#ifndef AGENT_BACKUP_SELECTIVE_RESTORE_H_
#define AGENT_BACKUP_SELECTIVE_RESTORE_H_

#include "agent/core/agent_core.h"
#include "agent/core/request_events.h"
#include "base/status.h"
#include "krl.pb.h"

namespace kragent {

// Puts files and folders of a backup ("/" for everything) back into the live container `eid`, each entry
// replaced whole (a reader sees the old one or the new one). With skip_locked, a file that can't be
// replaced is left as it is; each file left out is a progress event "Warning: ..." and a log line. The
// request's thread.
base::Status restoreFiles(AgentCore& core, const krl::wire::SelectiveRestore& request, RequestEvents& events);

}  // namespace kragent

#endif  // AGENT_BACKUP_SELECTIVE_RESTORE_H_
