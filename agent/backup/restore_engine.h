#ifndef AGENT_BACKUP_RESTORE_ENGINE_H_
#define AGENT_BACKUP_RESTORE_ENGINE_H_

#include <string>
#include <vector>

#include "agent/backup/restore_source.h"
#include "agent/core/request_events.h"
#include "base/status.h"

namespace kragent {

// One run of the backup engine's restore for a request.
struct EngineRun {
    std::string target;              // the tree to restore into
    std::vector<std::string> paths;  // empty: a whole new tree; else these container paths over a live tree
    bool ignoreErrors = false;       // an entry that can't be restored is left out with a warning
    bool skipLocked = false;         // a live file that can't be replaced is left as it is, with a warning
    bool progress = false;           // send progress events
    std::string phaseText;           // what the progress events say is being done
    std::string logText;             // what the agent's log lines say is being done
};

// Restores the source's view into run.target, passing warnings on as progress events ("Warning: ...") and
// log lines, and stopping with kCancelled once `events` says so. The request's thread.
base::Status runRestoreEngine(const RestoreSource& source, const EngineRun& run, RequestEvents& events);

}  // namespace kragent

#endif  // AGENT_BACKUP_RESTORE_ENGINE_H_
