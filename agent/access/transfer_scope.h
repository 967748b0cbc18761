#ifndef AGENT_ACCESS_TRANSFER_SCOPE_H_
#define AGENT_ACCESS_TRANSFER_SCOPE_H_

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/status.h"

namespace kragent {

// The one transfer a peer agent's one-time credentials were made for, as a tool on this node planned it:
// the backups of some containers into one storage folder, or the reading of one backup (with the chain it
// rests on) from one. Its session may make those streams, each once, and nothing else; each refusal
// (kDenied) says what was asked beyond the scope. Folders are compared as normalised paths. Thread-safe: the
// container backups of one request may stream at once.
class TransferScope {
public:
    // Backups of `containers` (EIDs) into `folder`; as each lands, the removal of its container's older
    // chains when `removeOlderChains`, and once the removal of the backup `removeBackupId` when not empty.
    static std::shared_ptr<TransferScope> forStore(std::string folder, std::set<std::string> containers,
                                                   bool removeOlderChains, std::string removeBackupId);
    // The backup `backupId` and its chain, read from `folder`.
    static std::shared_ptr<TransferScope> forFetch(std::string folder, std::string backupId);

    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

    // A backup of the container `sourceEid` into `folder` may begin; it is then used up.
    base::Status admitStore(const std::string& folder, const std::string& sourceEid);
    // A landed backup may be followed by these removals; a named backup's removal is then used up.
    base::Status admitRemovals(bool olderChains, const std::string& backupId);
    // The backup `backupId` may be read from `folder`; it is then used up.
    base::Status admitFetch(const std::string& folder, const std::string& backupId);

private:
    enum class Direction { kStore, kFetch };

    TransferScope(Direction direction, std::string folder);
    base::Status admitFolder(Direction direction, const std::string& folder) const;

    // Admits `name` (a container to back up, a backup to read) once: `what` names it in a refusal.
    base::Status admitOnce(const std::string& what, const std::string& name);

    const Direction direction_;
    const std::string folder_;
    std::set<std::string> names_;  // the containers to back up, or the backup to read
    bool removeOlderChains_ = false;
    std::mutex mutex_;
    std::set<std::string> used_;  // of names_; guarded by mutex_
    std::string removeBackupId_;  // empty once used; guarded by mutex_
};

}  // namespace kragent

#endif  // AGENT_ACCESS_TRANSFER_SCOPE_H_
