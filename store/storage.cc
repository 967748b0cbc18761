#include "store/storage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "agent/base/file_util.h"
#include "store/catalogue.h"
#include "store/chain_plan.h"
#include "store/folder_ops.h"
#include "store/pending_folder.h"
#include "store/storage_core.h"

namespace store {

using kragent::ErrorCode;
using kragent::systemError;

class Storage::Impl {
public:
    explicit Impl(std::shared_ptr<StorageCore> core) : core(std::move(core)) {}

    std::shared_ptr<StorageCore> core;
};

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The catalogue is outside input (other nodes share it, anyone with access may edit it) and its IDs name
// folders of data/: one that is not a single plain name ("../..") must never become a path.
Status checkFolderName(const std::string& id) {
    if (!id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
        id.find('\0') == std::string::npos)
        return Status();
    return Status::error(ErrorCode::kFailed,
                         "the backup catalogue is damaged: the backup ID \"" + id + "\" can't name a folder");
}

// Moves data to its trash name; *moved is false when there was none (a record whose data went missing).
Status moveToTrash(const StorageLayout& layout, const std::string& from, const std::string& id, bool* moved) {
    std::string trash = layout.trashFolder(id);
    *moved = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::rename(from.c_str(), trash.c_str()) == 0) {
            *moved = true;
            return Status();
        }
        if (errno == ENOENT) return Status();
        if (errno != EEXIST && errno != ENOTEMPTY) break;
        // A stale trash of the same ID (an earlier deletion cut short) is in the way.
        Status status = removeTree(trash);
        if (!status.ok()) return status;
    }
    return systemError("can't move " + from);
}

// Inside a write transaction: takes the backup's data out of place and its record out of the catalogue.
// Fills `trashed` with the IDs whose data went to the trash.
Status retire(StorageCore* core, const std::string& id, std::vector<std::string>* trashed) {
    bool moved;
    Status status = checkFolderName(id);
    if (status.ok()) status = moveToTrash(core->layout, core->layout.backupFolder(id), id, &moved);
    if (!status.ok()) return status;
    if (moved) trashed->push_back(id);
    return core->catalogue->erase(id);
}

// After a failed transaction: puts the data back beside its records. What stays in the trash is put back
// by the next open, which finds the record still listed.
void restoreTrashed(const StorageLayout& layout, const std::vector<std::string>& trashed) {
    for (const std::string& id : trashed)
        ::rename(layout.trashFolder(id).c_str(), layout.backupFolder(id).c_str());
}

// Outside the transaction, so that other writers need not wait for it. What fails to go now goes at the
// next open: a trash folder without a record is always deleted.
void emptyTrash(const StorageLayout& layout, const std::vector<std::string>& trashed) {
    for (const std::string& id : trashed) removeTree(layout.trashFolder(id));
}

// Sorts out one entry of the data folder left by a process that died, inside a write transaction.
Status cleanEntry(StorageCore* core, const std::string& name, std::vector<std::string>* trashed) {
    const StorageLayout& layout = core->layout;
    std::string id;
    StorageLayout::Entry entry = StorageLayout::classify(name, &id);
    if (entry == StorageLayout::Entry::kOther) return Status();
    bool listed;
    Status status = core->catalogue->contains(id, &listed);
    if (!status.ok()) return status;
    bool moved = false;
    switch (entry) {
        case StorageLayout::Entry::kPending: {
            // Its writer holds the lock while it lives.
            UniqueFd lock;
            bool locked;
            status = lockFolder(layout.pendingFolder(id), &lock, &locked);
            if (status.is(ErrorCode::kNotFound)) return Status();
            if (status.ok() && locked) status = moveToTrash(layout, layout.pendingFolder(id), id, &moved);
            break;
        }
        case StorageLayout::Entry::kBackup:
            // Renamed into place by a commit that never happened.
            if (!listed) status = moveToTrash(layout, layout.backupFolder(id), id, &moved);
            break;
        case StorageLayout::Entry::kTrash:
            // Not listed: a removal that committed. Listed: one that never did, so the data goes back, unless
            // the backup's data is in place (then this is a stale copy).
            if (!listed || exists(layout.backupFolder(id))) {
                moved = true;
            } else if (::rename(layout.trashFolder(id).c_str(), layout.backupFolder(id).c_str()) != 0) {
                status = systemError("can't move back " + layout.trashFolder(id));
            }
            break;
        case StorageLayout::Entry::kOther:
            break;
    }
    if (moved) trashed->push_back(id);
    return status;
}

Status cleanLeftovers(StorageCore* core) {
    std::vector<std::string> trashed;
    Status status = core->catalogue->transact([&] {
        std::vector<std::string> names;
        Status listed = listFolder(core->layout.dataFolder(), &names);
        for (size_t i = 0; listed.ok() && i < names.size(); ++i)
            listed = cleanEntry(core, names[i], &trashed);
        return listed;
    });
    // Whatever was moved has no record: it goes, this time or the next.
    emptyTrash(core->layout, trashed);
    return status;
}

}  // namespace

Storage::Storage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Storage::~Storage() = default;

Status Storage::open(const std::string& folder, std::unique_ptr<Storage>* storage) {
    auto core = std::make_shared<StorageCore>(StorageLayout(folder));
    Status status = kragent::ensureDirectory(folder, 0700);
    if (status.ok()) status = kragent::ensureDirectory(core->layout.dataFolder(), 0700);
    if (status.ok()) status = Catalogue::open(core->layout.cataloguePath(), &core->catalogue);
    if (status.ok()) status = cleanLeftovers(core.get());
    if (!status.ok()) return status;
    storage->reset(new Storage(std::make_unique<Impl>(std::move(core))));
    return Status();
}

Status Storage::plan(const std::string& sourceEid, const ChainRules& rules, int64_t now, BackupPlan* plan) {
    StorageCore* core = impl_->core.get();
    std::vector<BackupRecord> chain;
    {
        std::lock_guard<std::mutex> guard(core->mutex);
        Status status = core->catalogue->latestChain(sourceEid, &chain);
        if (!status.ok()) return status;
    }
    *plan = planBackup(chain, rules, now);
    return Status();
}

std::string Storage::indexPath(const std::string& backupId) const {
    return impl_->core->layout.backupFolder(backupId) + "/" + StorageLayout::indexName();
}

std::string Storage::archivePath(const BackupRecord& backup) const {
    return impl_->core->layout.backupFolder(backup.id) + "/" + StorageLayout::archiveName(backup.compression);
}

Status Storage::begin(const BackupPlan& plan, int compression, std::unique_ptr<PendingBackup>* pending) {
    return PendingFolder::create(impl_->core, plan, compression, pending);
}

Status Storage::list(const ListQuery& query, std::vector<BackupRecord>* backups) {
    backups->clear();
    return list(query, [backups](const BackupRecord& backup) { backups->push_back(backup); });
}

Status Storage::list(const ListQuery& query, const std::function<void(const BackupRecord&)>& visit) {
    std::unique_ptr<Catalogue> reader;
    Status status = Catalogue::openReader(impl_->core->layout.cataloguePath(), &reader);
    if (!status.ok()) return status;
    return reader->list(query, visit);
}

Status Storage::find(const std::string& id, BackupRecord* backup) {
    std::lock_guard<std::mutex> guard(impl_->core->mutex);
    Status status = impl_->core->catalogue->find(id, backup);
    return status.ok() ? checkFolderName(backup->id) : status;
}

Status Storage::chain(const std::string& id, std::vector<BackupRecord>* backups) {
    backups->clear();
    std::lock_guard<std::mutex> guard(impl_->core->mutex);
    std::string next = id;
    while (!next.empty()) {
        BackupRecord backup;
        Status status = impl_->core->catalogue->find(next, &backup);
        if (status.is(ErrorCode::kNotFound) && next != id)
            return Status::error(ErrorCode::kNotFound,
                                 "backup " + next + ", which backup " + id + " builds on, is missing");
        if (status.ok()) status = checkFolderName(backup.id);
        if (!status.ok()) return status;
        // A chain that loops back is a damaged catalogue.
        for (const BackupRecord& seen : *backups)
            if (seen.id == backup.id)
                return Status::error(ErrorCode::kFailed,
                                     "the chain of backup " + id + " loops at " + seen.id);
        next = backup.baseId;
        backups->push_back(std::move(backup));
    }
    std::reverse(backups->begin(), backups->end());
    return Status();
}

Status Storage::remove(const std::string& id) {
    StorageCore* core = impl_->core.get();
    std::vector<std::string> trashed;
    std::unique_lock<std::mutex> guard(core->mutex);
    Status status = core->catalogue->transact([&] {
        BackupRecord backup;
        Status step = core->catalogue->find(id, &backup);
        std::vector<std::string> dependents;
        if (step.ok()) step = core->catalogue->dependents(id, &dependents);
        if (!step.ok()) return step;
        if (!dependents.empty()) {
            std::string names;
            for (const std::string& dependent : dependents) names += (names.empty() ? "" : ", ") + dependent;
            return Status::error(
                ErrorCode::kInvalidArgument,
                "backup " + id + " can't be removed: " +
                    (dependents.size() == 1 ? "backup " + names + " builds" : "backups " + names + " build") +
                    " on it");
        }
        return retire(core, id, &trashed);
    });
    if (!status.ok()) {
        restoreTrashed(core->layout, trashed);
        return status;
    }
    guard.unlock();
    emptyTrash(core->layout, trashed);
    return Status();
}

Status Storage::removeOlderChains(const std::string& sourceEid, const std::string& keepId,
                                  std::vector<std::string>* removed) {
    StorageCore* core = impl_->core.get();
    std::vector<std::string> ids;
    std::vector<std::string> trashed;
    std::unique_lock<std::mutex> guard(core->mutex);
    Status status = core->catalogue->transact([&] {
        BackupRecord keep;
        Status step = core->catalogue->find(keepId, &keep);
        if (!step.ok()) return step;
        if (keep.container.sourceEid != sourceEid) {
            return Status::error(ErrorCode::kInvalidArgument,
                                 "backup " + keepId + " is not a backup of container " + sourceEid);
        }
        step = core->catalogue->olderChains(sourceEid, keepId, &ids);
        // Newest first, so that no backup goes before one that builds on it.
        for (size_t i = 0; step.ok() && i < ids.size(); ++i) step = retire(core, ids[i], &trashed);
        return step;
    });
    if (!status.ok()) {
        restoreTrashed(core->layout, trashed);
        return status;
    }
    guard.unlock();
    emptyTrash(core->layout, trashed);
    *removed = std::move(ids);
    return Status();
}

}  // namespace store
