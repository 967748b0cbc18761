/*
 * Restores chosen paths of a backup into the private tree of an existing container. The request is
 * checked first, then the container is claimed, the backup's source opened and the engine run; the
 * first step that fails gives the result.
 */
#include "agent/backup/selective_restore.h"

#include <sys/stat.h>

#include <memory>

#include "agent/backup/restore_engine.h"
#include "agent/backup/restore_source.h"
#include "agent/base/log.h"

namespace kragent {
using base::ErrorCode;
using base::Status;

Status restoreFiles(AgentCore& core, const krl::wire::SelectiveRestore& request, RequestEvents& events) {
    std::string ctid;
    struct stat info;
    if (!core.eids->findCtid(request.eid(), &ctid) || ::stat(core.layout.container(ctid).c_str(), &info) != 0)
        return Status::error(ErrorCode::kNotFound, "unknown container " + request.eid());
    // An empty list must not reach the engine, which takes empty paths to mean a whole new tree,
    // not a live one.
    if (request.files().empty()) return Status::error(ErrorCode::kInvalidArgument, "no files to restore");
    // Lives until the function returns, so it spans both the opening of the source and the whole
    // engine run.
    ContainerClaims::Claim claim;
    Status status = core.claims.claim(ctid, &claim);
    std::unique_ptr<RestoreSource> source;
    if (status.ok())
        status = RestoreSource::open(core, request.storage(), nullptr, request.backup_id(), events, false,
                                     &source);
    if (!status.ok()) return status;
    EngineRun run;
    run.target = core.layout.container(ctid) + "/private";
    run.paths.assign(request.files().begin(), request.files().end());
    run.skipLocked = request.skip_locked();
    run.phaseText = "Restoring files of container " + ctid;
    run.logText = "file restore of container " + ctid;
    status = runRestoreEngine(*source, run, events);
    if (!status.ok()) return status;
    logLine("files of container " + ctid + " restored from backup " + request.backup_id());
    return Status();
}

}  // namespace kragent
