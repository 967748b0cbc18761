#include "agent/backup/container_restore.h"

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "agent/backup/restore_engine.h"
#include "agent/backup/restore_source.h"
#include "agent/backup/retired_trees.h"
#include "agent/base/log.h"
#include "base/file_util.h"
#include "base/kv_file.h"
#include "base/random_id.h"
#include "store/folder_ops.h"
#include "store/tree_removal.h"
#include "store/tree_swap.h"

namespace kragent {

using base::ErrorCode;
using base::isUuid;
using base::setKeyValue;
using base::Status;
using base::systemError;
using base::writeFileAtomically;

namespace {

// What the tree swap leaves beside a container's folder after a crash: names that start with a dot, never
// taken for a container.
constexpr char kBuildPrefix[] = ".restoring-";
constexpr char kRetiredPrefix[] = ".retired-";
constexpr size_t kBuildSuffix = 7;  // "-XXXXXX"
// A new container that can't have its backup's CTID gets the lowest free one from here.
constexpr unsigned kFirstFreeCtid = 100;

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// A container ID as a backup or a request names it: canonical decimal, not 0.
bool validCtid(const std::string& text) {
    if (text.empty() || text.size() > 10 || text[0] == '0') return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The container a restore makes or replaces.
struct Target {
    std::string ctid;
    std::string eid;
    bool replace = false;  // the container exists: its folder is swapped for the new one
};

// The container `ctid` the request names, which the backup must be of: the live container that has the
// backup's source EID, or, when that one is gone, a free CTID that the backup names too. The record is
// storage's word, so it can only narrow what the request allows, never widen it.
Status chooseExisting(AgentCore& core, const store::BackupRecord& backup, const std::string& ctid,
                      ContainerClaims::Claim* claim, Target* target) {
    if (!validCtid(ctid))
        return Status::error(ErrorCode::kInvalidArgument, "invalid container ID \"" + ctid + "\"");
    target->eid = backup.container.sourceEid;
    std::string owner;
    const bool live = core.eids->findCtid(target->eid, &owner) && exists(core.layout.container(owner));
    if (live ? owner != ctid : backup.container.veid != ctid) {
        return Status::error(ErrorCode::kInvalidArgument,
                             "backup " + backup.id + " is not a backup of container " + ctid);
    }
    Status status = core.claims.claim(ctid, claim);
    if (!status.ok()) return status;
    if (!live && exists(core.layout.container(ctid))) {
        return Status::error(ErrorCode::kInvalidArgument,
                             "container " + ctid + " exists and is not the backed-up container");
    }
    target->ctid = ctid;
    target->replace = live;
    return Status();
}

Status chooseNew(AgentCore& core, const store::BackupRecord& backup, const std::string& newEid,
                 ContainerClaims::Claim* claim, Target* target) {
    if (!isUuid(newEid))
        return Status::error(ErrorCode::kInvalidArgument, "invalid environment ID " + newEid);
    std::string ctid;
    if (core.eids->findCtid(newEid, &ctid) && exists(core.layout.container(ctid)))
        return Status::error(ErrorCode::kInvalidArgument, "environment " + newEid + " exists already");
    target->eid = newEid;
    ctid = backup.container.veid;
    if (validCtid(ctid) && !exists(core.layout.container(ctid)) && core.claims.claim(ctid, claim).ok()) {
        // Claimed: it stays free unless a container folder appears meanwhile, which the final rename refuses.
        target->ctid = ctid;
        return Status();
    }
    for (unsigned number = kFirstFreeCtid; number != 0; ++number) {
        ctid = std::to_string(number);
        if (exists(core.layout.container(ctid)) || core.eids->isBound(ctid)) continue;
        if (!core.claims.claim(ctid, claim).ok()) continue;
        target->ctid = ctid;
        return Status();
    }
    return Status::error(ErrorCode::kFailed, "no free container ID");
}

// The folder beside a container's in which its new folder is built; removed unless it was swapped in.
class BuildFolder {
public:
    BuildFolder() = default;
    ~BuildFolder() {
        if (path_.empty()) return;
        Status status = store::removeDeepTree(path_);
        if (!status.ok()) logLine("can't remove " + path_ + ": " + status.message());
    }
    BuildFolder(const BuildFolder&) = delete;
    BuildFolder& operator=(const BuildFolder&) = delete;

    // Made with the mode of the folder it replaces, 0755 for a new one.
    Status make(const std::string& folder) {
        Status status = store::createBuildFolder(folder, &path_);
        struct stat info;
        mode_t mode = ::stat(folder.c_str(), &info) == 0 ? info.st_mode & 07777 : 0755;
        if (status.ok() && ::chmod(path_.c_str(), mode) != 0)
            status = systemError("can't set the mode of " + path_);
        return status;
    }
    const std::string& path() const { return path_; }
    // Swapped in: the swap has taken care of it.
    void placed() { path_.clear(); }

private:
    std::string path_;
};

// Puts the complete build folder in place of the container's folder, in one rename; the old folder is
// removed in the background.
Status swapIn(AgentCore& core, const Target& target, BuildFolder& build) {
    const std::string folder = core.layout.container(target.ctid);
    // A new container's EID is bound first, so that the container is listed with it as soon as it appears.
    bool bound = target.replace || core.eids->isBound(target.ctid);
    Status status = target.replace ? Status() : core.eids->bind(target.ctid, target.eid);
    if (status.ok() && !target.replace && exists(folder))
        status =
            Status::error(ErrorCode::kInvalidArgument, "container " + target.ctid + " appeared meanwhile");
    std::string retired;
    if (status.ok()) status = store::swapIn(build.path(), folder, &retired);
    if (status.ok()) {
        build.placed();
        if (!retired.empty()) RetiredTrees::instance().remove(retired);
        return status;
    }
    if (!bound) core.eids->unbind(target.ctid);
    return status;
}

}  // namespace

Status restoreContainer(AgentCore& core, const krl::wire::Restore& request, RequestEvents& events) {
    if (request.parent_eid() != core.eids->rootEid())
        return Status::error(ErrorCode::kInvalidArgument,
                             "environment " + request.parent_eid() + " is not this node");
    std::unique_ptr<RestoreSource> source;
    Status status = RestoreSource::open(core, request.storage(),
                                        request.has_custom_storage() ? &request.custom_storage() : nullptr,
                                        request.backup_id(), events, request.progress(), &source);
    if (!status.ok()) return status;
    const store::BackupRecord& backup = source->backup();
    Target target;
    ContainerClaims::Claim claim;
    status = request.new_eid().empty() ? chooseExisting(core, backup, request.ctid(), &claim, &target)
                                       : chooseNew(core, backup, request.new_eid(), &claim, &target);
    if (!status.ok()) return status;

    BuildFolder build;
    status = build.make(core.layout.container(target.ctid));
    std::string config = setKeyValue(source->config(), "VEID", target.ctid, true, nullptr);
    if (status.ok()) status = writeFileAtomically(build.path() + "/ve.conf", config, 0644);
    // The engine gives the tree's root its own metadata.
    if (status.ok() && ::mkdir((build.path() + "/private").c_str(), 0700) != 0)
        status = systemError("can't make " + build.path() + "/private");
    if (status.ok()) {
        EngineRun run;
        run.target = build.path() + "/private";
        run.ignoreErrors = request.force();
        run.progress = request.progress();
        run.phaseText = "Restoring container " + target.ctid;
        run.logText = "restore of container " + target.ctid;
        status = runRestoreEngine(*source, run, events);
    }
    if (status.ok()) status = store::syncFolder(build.path());
    if (status.ok() && events.cancelled()) status = Status::error(ErrorCode::kCancelled, "cancelled");
    if (status.ok()) status = swapIn(core, target, build);
    if (!status.ok()) return status;
    logLine("container " + target.ctid + " restored from backup " + backup.id);
    return Status();
}

Status removeRestoreLeftovers(const NodeLayout& layout) {
    // A tree set aside by a swap of two renames may have to go back into place: that is done now, before
    // any request.
    std::vector<std::string> names;
    Status status = store::listFolder(layout.containers(), &names);
    const size_t retired = sizeof kRetiredPrefix - 1;
    for (size_t i = 0; status.ok() && i < names.size(); ++i) {
        if (names[i].compare(0, retired, kRetiredPrefix) != 0) continue;
        status = store::removeSwapLeftovers(layout.container(names[i].substr(retired)));
        if (status.ok()) logLine("removed " + names[i] + ", left by a restore that did not finish");
    }
    // The rest are trees half built or swapped out, which nothing needs: removed in the background, as the
    // old tree of a restore is, so that a large one does not hold up the start.
    if (status.ok()) status = store::listFolder(layout.containers(), &names);
    if (!status.ok()) return status;
    const size_t build = sizeof kBuildPrefix - 1;
    for (const std::string& name : names) {
        if (name.compare(0, build, kBuildPrefix) != 0 || name.size() <= build + kBuildSuffix) continue;
        RetiredTrees::instance().remove(layout.containers() + "/" + name);
        logLine("removing " + name + ", left by a restore that did not finish, in the background");
    }
    return Status();
}

}  // namespace kragent
