#include "store/storage.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

#include "store/catalogue.h"
#include "store/chain_plan.h"
#include "store/data_trash.h"
#include "store/index_copies.h"
#include "store/local_space.h"
#include "store/pending_folder.h"
#include "store/storage_core.h"
#include "store/storage_recovery.h"

namespace store {

using base::ErrorCode;

namespace {

// The catalogue is outside input (other nodes share it, anyone with access may edit it) and its IDs name
// folders of data/: one that is not a single plain name ("../..") must never become a path.
Status checkFolderName(const std::string& id) {
    if (!id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
        id.find('\0') == std::string::npos)
        return Status();
    return Status::error(ErrorCode::kFailed,
                         "the backup catalogue is damaged: the backup ID \"" + id + "\" can't name a folder");
}

// Inside a write transaction: takes the backup's data out of place and its record out of the catalogue,
// while `guard` holds. Fills `trashed` with the IDs whose data went to the trash.
Status retire(StorageCore* core, const std::string& id, RenameGuard* guard,
              std::vector<std::string>* trashed) {
    bool moved;
    Status status = checkFolderName(id);
    if (status.ok()) status = moveToTrash(*core->space, StorageLayout::backup(id), id, guard, &moved);
    if (!status.ok()) return status;
    if (moved) trashed->push_back(id);
    return core->catalogue->erase(id);
}

// After a failed transaction: puts the data back beside its records. What stays in the trash is put back
// by the next open, which finds the record still listed.
void restoreTrashed(const StorageSpace& space, const std::vector<std::string>& trashed) {
    for (const std::string& id : trashed) space.rename(StorageLayout::trash(id), StorageLayout::backup(id));
}

// After a committed removal: the data goes, and with it any local copy of its index.
void discard(const StorageCore& core, const std::vector<std::string>& trashed) {
    emptyTrash(*core.space, trashed);
    for (const std::string& id : trashed) dropIndexCopy(core, id);
}

}  // namespace

class Storage::Impl {
public:
    explicit Impl(std::shared_ptr<StorageCore> core) : core(std::move(core)) {}

    // Runs `work` under the storage's lock, on a catalogue brought up to date first when the data is shared.
    // When it failed on a catalogue damaged while the storage was open (overwritten, truncated), the
    // catalogue is rebuilt and `work` runs once more.
    Status query(const std::function<Status()>& work) {
        Status refreshed = refresh();
        if (!refreshed.ok()) return refreshed;
        bool damaged;
        {
            std::lock_guard<std::mutex> guard(core->mutex);
            Status status = core->usable();
            if (status.ok()) status = work();
            damaged = !status.ok() && (!core->catalogue || core->catalogue->damaged());
            if (!damaged) return status;
        }
        Status status = rebuild();
        if (!status.ok()) return status;
        std::lock_guard<std::mutex> guard(core->mutex);
        status = core->usable();
        return status.ok() ? work() : status;
    }

    // Sets the damaged catalogue aside and rebuilds it as an open does. The damaged file's connection is
    // closed first: closing it later would delete the journal by its name, which by then is the new one's.
    Status rebuild() {
        {
            std::lock_guard<std::mutex> guard(core->mutex);
            core->catalogue.reset();
            Status status = openCatalogue(core->home, core->log, &core->catalogue);
            if (!status.ok()) return status;
        }
        return reconcileStorage(core.get());
    }

    // Lists what others added to a shared space and drops what they removed.
    Status refresh() { return core->shared() ? reconcileStorage(core.get()) : Status(); }

    // Runs a removal (`retireAll`, which decides on the catalogue and retires backups) in a write
    // transaction, then empties the trash. On a shared space the catalogue is brought up to date first, and
    // the data leaves only while data/ holds what the catalogue was brought up to date with: a backup that
    // another machine committed meanwhile (one that builds on a removed backup, say) makes it decide again.
    Status guardedRemoval(
        const std::function<Status(RenameGuard* guard, std::vector<std::string>* trashed)>& retireAll) {
        constexpr int kAttempts = 20;
        for (int attempt = 1;; ++attempt) {
            RenameGuard guard;
            std::vector<std::string> trashed;
            Status status = core->space->dataMark(&guard.mark);
            if (status.ok()) status = refresh();
            if (!status.ok()) return status;
            std::unique_lock<std::mutex> lock(core->mutex);
            status = core->usable();
            if (status.ok()) status = core->catalogue->transact([&] { return retireAll(&guard, &trashed); });
            if (!status.ok()) {
                restoreTrashed(*core->space, trashed);
                if (guard.changed && attempt < kAttempts) continue;
                return status;
            }
            lock.unlock();
            discard(*core, trashed);
            return Status();
        }
    }

    std::shared_ptr<StorageCore> core;
};

Storage::Storage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Storage::~Storage() = default;

Status Storage::open(const std::string& folder, std::unique_ptr<Storage>* storage, const StorageLog& log) {
    StorageLayout layout, home;
    Status status = StorageLayout::open(folder, true, &layout);
    if (status.ok()) status = StorageLayout::open(folder, false, &home);
    if (!status.ok()) return status;
    return assemble(std::make_unique<LocalSpace>(std::move(layout)), std::move(home), storage, log);
}

Status Storage::open(std::unique_ptr<StorageSpace> space, const std::string& home,
                     std::unique_ptr<Storage>* storage, const StorageLog& log) {
    StorageLayout layout;
    Status status = StorageLayout::open(home, true, &layout);
    if (status.ok()) status = space->makeFolder(StorageLayout::data());
    if (!status.ok()) return status;
    return assemble(std::move(space), std::move(layout), storage, log);
}

Status Storage::assemble(std::unique_ptr<StorageSpace> space, StorageLayout home,
                         std::unique_ptr<Storage>* storage, const StorageLog& log) {
    auto core = std::make_shared<StorageCore>(std::move(space), std::move(home), log);
    Status status = openCatalogue(core->home, log, &core->catalogue);
    if (status.ok()) status = reconcileStorage(core.get());
    if (!status.ok()) return status;
    storage->reset(new Storage(std::make_unique<Impl>(std::move(core))));
    return Status();
}

const std::string& Storage::where() const { return impl_->core->space->where(); }

Status Storage::plan(const std::string& sourceEid, const ChainRules& rules, int64_t now, BackupPlan* plan) {
    StorageCore* core = impl_->core.get();
    std::vector<BackupRecord> chain;
    Status status = impl_->query([&] { return core->catalogue->latestChain(sourceEid, &chain); });
    if (!status.ok()) return status;
    *plan = planBackup(chain, rules, now);
    return Status();
}

namespace {

std::string indexName(const std::string& backupId) {
    return StorageLayout::backup(backupId) + "/" + StorageLayout::indexName();
}

std::string archiveName(const BackupRecord& backup) {
    return StorageLayout::backup(backup.id) + "/" + StorageLayout::archiveName(backup.compression);
}

}  // namespace

std::string Storage::indexPath(const std::string& backupId) const {
    return impl_->core->space->describe(indexName(backupId));
}

Status Storage::checkedIndexPath(const std::string& backupId, std::string* path) const {
    const StorageCore& core = *impl_->core;
    if (core.shared()) return fetchIndexCopy(core, backupId, path);
    Status status = core.space->checkedPath(indexName(backupId), path);
    if (status.is(ErrorCode::kNotFound))
        return Status::error(ErrorCode::kNotFound, "the entry index " + indexPath(backupId) + " is missing");
    return status;
}

Status Storage::openIndex(const std::string& backupId, std::unique_ptr<ArchiveSource>* source,
                          uint64_t* size) const {
    const StorageCore& core = *impl_->core;
    if (!core.shared()) return core.space->read(indexName(backupId), source, size);
    return readIndexCopy(core, backupId, source, size);
}

std::string Storage::archivePath(const BackupRecord& backup) const {
    return impl_->core->space->describe(archiveName(backup));
}

Status Storage::openArchive(const BackupRecord& backup, std::unique_ptr<ArchiveSource>* source,
                            uint64_t* size) const {
    Status status = impl_->core->space->read(archiveName(backup), source, size);
    if (status.is(ErrorCode::kNotFound))
        return Status::error(ErrorCode::kNotFound, "the archive " + archivePath(backup) + " is missing");
    return status;
}

Status Storage::begin(const BackupPlan& plan, int compression, std::unique_ptr<PendingBackup>* pending) {
    return PendingFolder::create(impl_->core, plan, compression, pending);
}

Status Storage::list(const ListQuery& query, std::vector<BackupRecord>* backups) {
    backups->clear();
    return list(query, [backups](const BackupRecord& backup) { backups->push_back(backup); });
}

Status Storage::list(const ListQuery& query, const std::function<void(const BackupRecord&)>& visit) {
    bool visited = false;
    bool damaged = false;
    Status refreshed = impl_->refresh();
    if (!refreshed.ok()) return refreshed;
    auto listOnce = [&] {
        std::unique_ptr<Catalogue> reader;
        std::string path;
        Status status = impl_->core->home.checkedPath(StorageLayout::catalogue(), &path);
        if (status.ok()) status = Catalogue::openReader(path, &reader);
        if (status.ok())
            status = reader->list(query, [&](const BackupRecord& backup) {
                visited = true;
                visit(backup);
            });
        damaged = !status.ok() && reader != nullptr && reader->damaged();
        return status;
    };
    Status status = listOnce();
    // A listing that handed records on can't start again without repeating them.
    if (!damaged || visited) return status;
    Status rebuilt = impl_->rebuild();
    return rebuilt.ok() ? listOnce() : status;
}

Status Storage::find(const std::string& id, BackupRecord* backup) {
    Status status = impl_->query([&] { return impl_->core->catalogue->find(id, backup); });
    return status.ok() ? checkFolderName(backup->id) : status;
}

Status Storage::chain(const std::string& id, std::vector<BackupRecord>* backups) {
    return impl_->query([&] { return readChain(id, backups); });
}

// Under the storage's lock.
Status Storage::readChain(const std::string& id, std::vector<BackupRecord>* backups) {
    backups->clear();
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
    return impl_->guardedRemoval([&](RenameGuard* guard, std::vector<std::string>* trashed) {
        StorageCore* core = impl_->core.get();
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
        return retire(core, id, guard, trashed);
    });
}

Status Storage::removeOlderChains(const std::string& sourceEid, const std::string& keepId,
                                  std::vector<std::string>* removed) {
    std::vector<std::string> ids;
    Status status = impl_->guardedRemoval([&](RenameGuard* guard, std::vector<std::string>* trashed) {
        StorageCore* core = impl_->core.get();
        ids.clear();
        BackupRecord keep;
        Status step = core->catalogue->find(keepId, &keep);
        if (!step.ok()) return step;
        if (keep.container.sourceEid != sourceEid) {
            return Status::error(ErrorCode::kInvalidArgument,
                                 "backup " + keepId + " is not a backup of container " + sourceEid);
        }
        step = core->catalogue->olderChains(sourceEid, keepId, &ids);
        // Newest first, so that no backup goes before one that builds on it.
        for (size_t i = 0; step.ok() && i < ids.size(); ++i) step = retire(core, ids[i], guard, trashed);
        return step;
    });
    if (status.ok()) *removed = std::move(ids);
    return status;
}

}  // namespace store
