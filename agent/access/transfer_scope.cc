/*
 * Decides what a session with one-time credentials may do. A factory fixes the direction, folder
 * and names before the scope is shared; the admit methods then compare each request with them and
 * record what has been used. The direction and folder are checked before a name is marked as used,
 * so a request refused for either doesn't use up its name.
 */
#include "agent/access/transfer_scope.h"

namespace kragent {
using base::ErrorCode;
using base::Status;

std::shared_ptr<TransferScope> TransferScope::forStore(std::string folder, std::set<std::string> containers,
                                                       bool removeOlderChains, std::string removeBackupId) {
    // std::make_shared could not reach the private constructor.
    std::shared_ptr<TransferScope> scope(new TransferScope(Direction::kStore, std::move(folder)));
    scope->names_ = std::move(containers);
    scope->removeOlderChains_ = removeOlderChains;
    scope->removeBackupId_ = std::move(removeBackupId);
    return scope;
}

std::shared_ptr<TransferScope> TransferScope::forFetch(std::string folder, std::string backupId) {
    std::shared_ptr<TransferScope> scope(new TransferScope(Direction::kFetch, std::move(folder)));
    scope->names_.insert(std::move(backupId));
    return scope;
}

TransferScope::TransferScope(Direction direction, std::string folder)
    : direction_(direction), folder_(std::move(folder)) {}

// The folder must match character for character, so callers have to pass it in the form the scope
// was made with.
Status TransferScope::admitFolder(Direction direction, const std::string& folder) const {
    if (direction != direction_) {
        return Status::error(ErrorCode::kDenied,
                             direction_ == Direction::kStore
                                 ? "the one-time credentials are for a backup, not a restore"
                                 : "the one-time credentials are for a restore, not a backup");
    }
    if (folder != folder_) {
        return Status::error(ErrorCode::kDenied,
                             "the one-time credentials are not for the storage folder " + folder);
    }
    return Status();
}

// A name is used up on admission, not on success: a stream that fails later can't be started again
// under this scope. names_ is read without the lock because it doesn't change once the factory
// returns.
Status TransferScope::admitOnce(const std::string& what, const std::string& name) {
    if (names_.count(name) == 0)
        return Status::error(ErrorCode::kDenied, "the one-time credentials are not for " + what + " " + name);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!used_.insert(name).second) {
        return Status::error(ErrorCode::kDenied,
                             "the one-time credentials were used for " + what + " " + name + " already");
    }
    return Status();
}

Status TransferScope::admitStore(const std::string& folder, const std::string& sourceEid) {
    Status status = admitFolder(Direction::kStore, folder);
    return status.ok() ? admitOnce("a backup of container", sourceEid) : status;
}

// Permission to remove older chains isn't used up, since each container's backup may ask for it. A
// fetch scope allows no removal: its flag is false and its removeBackupId_ is empty.
Status TransferScope::admitRemovals(bool olderChains, const std::string& backupId) {
    if (olderChains && !removeOlderChains_) {
        return Status::error(ErrorCode::kDenied,
                             "the one-time credentials are not for removing older backups");
    }
    // No named removal was asked for. Past this point the id isn't empty, so it can't match a
    // removeBackupId_ that is empty or already cleared.
    if (backupId.empty()) return Status();
    std::lock_guard<std::mutex> lock(mutex_);
    if (backupId != removeBackupId_) {
        return Status::error(ErrorCode::kDenied,
                             "the one-time credentials are not for removing backup " + backupId);
    }
    removeBackupId_.clear();
    return Status();
}

Status TransferScope::admitFetch(const std::string& folder, const std::string& backupId) {
    Status status = admitFolder(Direction::kFetch, folder);
    return status.ok() ? admitOnce("reading backup", backupId) : status;
}

}  // namespace kragent
