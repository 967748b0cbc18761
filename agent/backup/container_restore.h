#ifndef AGENT_BACKUP_CONTAINER_RESTORE_H_
#define AGENT_BACKUP_CONTAINER_RESTORE_H_

#include "agent/core/agent_core.h"
#include "agent/core/request_events.h"
#include "agent/node/node_layout.h"
#include "base/status.h"
#include "krl.pb.h"

namespace kragent {

// Restores a container from a backup (the whole chain up to it) onto this node: the container whose CTID
// the request names, which must be the one that has the backup's source EID, or, when that one no longer
// exists, a new one under that CTID, which the backup must name too, with that EID; with a new EID, a new
// container with that EID under the backup's CTID when free, else the lowest free CTID from 100. Its folder
// (ve.conf from the stored configuration with VEID set to the CTID, and private/) is built in a sibling
// folder whose name is no CTID and swapped in only once complete, so that a failure, a cancel or a crash
// leaves the container as it was and no half-made container is ever listed. Progress events come when the
// request asks for them. The request's thread.
base::Status restoreContainer(AgentCore& core, const krl::wire::Restore& request, RequestEvents& events);

// Clears what restores interrupted by a stop or a crash left: a tree set aside by a swap goes back into place
// or away at once, build folders and swapped-out trees are removed in the background (store/tree_swap.h).
// Called at the agent's start, before any request.
base::Status removeRestoreLeftovers(const NodeLayout& layout);

}  // namespace kragent

#endif  // AGENT_BACKUP_CONTAINER_RESTORE_H_
