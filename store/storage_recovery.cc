#include "store/storage_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "store/backup_id.h"
#include "store/backup_manifest.h"
#include "store/catalogue.h"
#include "store/content_digest.h"
#include "store/data_trash.h"
#include "store/index_copies.h"
#include "store/sqlite_db.h"

namespace store {

using base::ErrorCode;
using base::systemError;
using base::UniqueFd;

namespace {

constexpr int kProbeBusyTimeoutMs = 30000;
constexpr int64_t kNanosecondsPerSecond = 1000000000;
const char* const kJournalSuffixes[] = {"-wal", "-shm"};

void tell(const StorageLog& log, const std::string& line) {
    if (log) log(line);
}

// A name beside `name` that nothing has yet (`exists` tells): `name`, else with ".1", ".2"...
Status freeName(const std::function<Status(const std::string&, bool*)>& exists, const std::string& name,
                std::string* free) {
    *free = name;
    for (int n = 1;; ++n) {
        bool taken;
        Status status = exists(*free, &taken);
        if (!status.ok() || !taken) return status;
        *free = name + "." + std::to_string(n);
    }
}

// Whether the catalogue file is damaged, and why: a file that is no database, one failing SQLite's integrity
// check, or one of our schema without its table.
Status probeCatalogue(const std::string& path, bool* damaged, std::string* why) {
    *damaged = false;
    std::unique_ptr<SqliteDb> db;
    Status status = SqliteDb::open(path, kProbeBusyTimeoutMs, &db);
    if (!status.ok()) return status;
    auto failed = [&](const Status& error) {
        if (!db->damaged()) return error;
        *damaged = true;
        *why = error.message();
        return Status();
    };
    SqliteStatement check(db.get(), "PRAGMA integrity_check");
    bool row;
    status = check.step(&row);
    if (!status.ok()) return failed(status);
    std::string result = row ? check.text(0) : std::string();
    if (result != "ok") {
        *damaged = true;
        *why = "SQLite's integrity check failed: " + result;
        return Status();
    }
    SqliteStatement version(db.get(), "PRAGMA user_version");
    status = version.step(&row);
    if (!status.ok()) return failed(status);
    if (!row || version.integer(0) == 0) return Status();
    SqliteStatement table(db.get(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'backups'");
    status = table.step(&row);
    if (!status.ok()) return failed(status);
    if (!row) {
        *damaged = true;
        *why = "it has no table of backups";
    }
    return Status();
}

// Moves the catalogue's file (when there) and its journal files to names ending in `suffix`; fills the
// catalogue's new path.
Status setAside(const StorageLayout& layout, const std::string& suffix, std::string* movedTo) {
    const std::string catalogue = StorageLayout::catalogue();
    std::string aside;
    Status status =
        freeName([&layout](const std::string& name, bool* found) { return layout.exists(name, found); },
                 catalogue + suffix, &aside);
    if (!status.ok()) return status;
    *movedTo = layout.path(aside);
    std::vector<std::pair<std::string, std::string>> moves = {{catalogue, aside}};
    for (const char* journal : kJournalSuffixes) moves.push_back({catalogue + journal, aside + journal});
    for (const auto& move : moves) {
        status = layout.rename(move.first, move.second);
        if (!status.ok() && !status.is(ErrorCode::kNotFound)) return status;
    }
    return Status();
}

// A catalogue made now is private to the agent from its first byte (SQLite would make it 0644, and its
// journal files take its mode); one made by an older version is made private too.
Status makePrivate(const StorageLayout& layout) {
    const std::string catalogue = StorageLayout::catalogue();
    for (const std::string& name :
         {catalogue, catalogue + kJournalSuffixes[0], catalogue + kJournalSuffixes[1]}) {
        UniqueFd fd;
        Status status = layout.open(name, name == catalogue ? O_RDONLY | O_CREAT : O_RDONLY, &fd, 0600);
        if (status.is(ErrorCode::kNotFound) && name != catalogue) continue;
        if (!status.ok()) return status;
        if (::fchmod(fd.get(), 0600) != 0) return systemError("can't set the mode of " + layout.path(name));
    }
    return Status();
}

// Rebuilt catalogues list backups in the order they were committed: by time, a base before what builds on
// it, then by ID.
void sortForListing(std::vector<BackupManifest>* manifests) {
    std::map<std::string, const BackupManifest*> byId;
    for (const BackupManifest& manifest : *manifests) byId[manifest.record.id] = &manifest;
    std::map<std::string, size_t> depth;
    for (const BackupManifest& manifest : *manifests) {
        size_t d = 0;
        for (auto base = byId.find(manifest.record.baseId); base != byId.end() && d <= byId.size();
             base = byId.find(base->second->record.baseId))
            ++d;
        depth[manifest.record.id] = d;
    }
    std::sort(manifests->begin(), manifests->end(),
              [&depth](const BackupManifest& a, const BackupManifest& b) {
                  const BackupRecord& x = a.record;
                  const BackupRecord& y = b.record;
                  if (x.created != y.created) return x.created < y.created;
                  if (a.committedNs != b.committedNs) return a.committedNs < b.committedNs;
                  if (depth[x.id] != depth[y.id]) return depth[x.id] < depth[y.id];
                  return x.id < y.id;
              });
}

class Reconciler {
public:
    Reconciler(StorageCore* core, const StorageLog& log) : core_(core), space_(*core->space), log_(log) {}

    Status run() {
        size_t listedBefore = 0;
        std::unique_lock<std::mutex> guard(core_->mutex);
        Status status = core_->usable();
        if (!status.ok()) return status;
        status = core_->catalogue->transact([&] {
            Status step = core_->catalogue->count(&listedBefore);
            std::vector<std::string> names;
            if (step.ok()) step = space_.list(StorageLayout::data(), &names);
            for (size_t i = 0; step.ok() && i < names.size(); ++i) step = sortOut(names[i]);
            if (step.ok() && core_->shared()) step = forgetRemoved();
            if (step.ok()) step = relist(listedBefore == 0);
            return step;
        });
        guard.unlock();
        // Whatever was moved has no record: it goes, this time or the next.
        emptyTrash(space_, trashed_);
        for (const std::string& id : forgotten_) dropIndexCopy(*core_, id);
        if (!status.ok()) return status;
        return writeMissingManifests();
    }

private:
    Status sortOut(const std::string& name) {
        std::string id;
        StorageLayout::Entry entry = StorageLayout::classify(name, &id);
        if (entry == StorageLayout::Entry::kOther) return Status();
        // A link planted here would lead the moves and deletions below into another folder: the space
        // refuses it.
        bool found;
        Status status = space_.exists(StorageLayout::data() + "/" + name, &found);
        if (!status.ok() || !found) return status;
        bool listed;
        status = core_->catalogue->contains(id, &listed);
        if (!status.ok()) return status;
        bool moved = false;
        switch (entry) {
            case StorageLayout::Entry::kPending: {
                // Its writer holds the lock while it lives.
                std::unique_ptr<SpaceLock> lock;
                bool locked;
                status = space_.lock(StorageLayout::pending(id), &lock, &locked);
                if (status.is(ErrorCode::kNotFound)) return Status();
                RenameGuard anything;
                if (status.ok() && locked)
                    status = moveToTrash(space_, StorageLayout::pending(id), id, &anything, &moved);
                break;
            }
            case StorageLayout::Entry::kBackup:
                present_.insert(id);
                // A shared space holds no data of before manifests.
                if (listed && !core_->shared()) {
                    status =
                        space_.exists(StorageLayout::backup(id) + "/" + BackupManifest::kFileName, &found);
                    if (status.ok() && !found) withoutManifest_.push_back(id);
                } else if (!listed) {
                    status = recover(id);
                }
                break;
            case StorageLayout::Entry::kTrash: {
                // Not listed: a removal that committed. Listed: one that never did, so the data goes back,
                // unless the backup's data is in place (then this is a stale copy). On a shared space the
                // record may be this machine's while another removed the backup: the data decides.
                bool inPlace = false;
                if (listed && !core_->shared()) status = space_.exists(StorageLayout::backup(id), &inPlace);
                if (!listed || inPlace || core_->shared())
                    moved = true;
                else if (status.ok())
                    status = space_.rename(StorageLayout::trash(id), StorageLayout::backup(id));
                break;
            }
            case StorageLayout::Entry::kOther:
                break;
        }
        if (moved) trashed_.push_back(id);
        return status;
    }

    // A committed backup that no record lists (the catalogue was lost, damaged or older than the data): its
    // manifest lists it again. Without a valid one nothing tells what it is, so it is set aside.
    Status recover(const std::string& id) {
        BackupManifest manifest;
        Status status = BackupManifest::read(space_, StorageLayout::backup(id), &manifest);
        if (status.ok() && manifest.record.id != id)
            status =
                Status::error(ErrorCode::kFailed, "the manifest is that of backup " + manifest.record.id);
        if (status.ok()) {
            found_.push_back(std::move(manifest));
            return Status();
        }
        std::string why = status.is(ErrorCode::kNotFound) ? "it has no manifest" : status.message();
        return quarantine(id, why);
    }

    Status quarantine(const std::string& id, const std::string& why) {
        std::string target;
        Status status = space_.makeFolder(StorageLayout::quarantine());
        if (status.ok())
            status =
                freeName([this](const std::string& name, bool* found) { return space_.exists(name, found); },
                         StorageLayout::quarantine() + "/" + id, &target);
        if (status.ok()) status = space_.rename(StorageLayout::backup(id), target);
        if (!status.ok()) return status;
        status = space_.sync(StorageLayout::quarantine());
        tell(log_, "storage " + space_.where() + ": the backup folder data/" + id +
                       " is listed nowhere and " + why + "; moved to " + space_.describe(target));
        return status;
    }

    // On a shared space: the records whose data another machine removed go too.
    Status forgetRemoved() {
        std::vector<BackupRecord> records;
        ListQuery query;
        query.withConfig = false;
        Status status = core_->catalogue->list(query, &records);
        for (size_t i = records.size(); status.ok() && i-- > 0;) {
            if (present_.count(records[i].id) != 0) continue;
            status = core_->catalogue->erase(records[i].id);
            forgotten_.push_back(records[i].id);
        }
        return status;
    }

    Status relist(bool rebuilding) {
        sortForListing(&found_);
        for (const BackupManifest& manifest : found_) {
            Status status = core_->catalogue->insert(manifest.record);
            if (!status.ok()) return status;
            if (!rebuilding && !core_->shared())
                tell(log_, "storage " + space_.where() + ": backup " + manifest.record.id +
                               " was missing from the catalogue; listed again from its manifest");
        }
        if (rebuilding && !found_.empty())
            tell(log_, "storage " + space_.where() + ": the catalogue was rebuilt from the manifests of " +
                           std::to_string(found_.size()) + " backups");
        return Status();
    }

    // Data committed before manifests existed (or whose manifest was lost): each gets one from its record,
    // written crash-safely (a killed run leaves the manifest whole or absent, and the next open goes on). Its
    // archive was never digested and reading every archive would hold the open for long, so its archive
    // digest stays unknown. Its commit time is unknown too: it takes the moment just after the backup listed
    // before it in the same second, so that a catalogue rebuilt from the manifests lists the backups of one
    // second in the order this one does (else the newest backup of a chain could sort before its base and
    // stop being the one a restore takes).
    Status writeMissingManifests() {
        if (withoutManifest_.empty()) return Status();
        const std::set<std::string> missing(withoutManifest_.begin(), withoutManifest_.end());
        std::vector<BackupRecord> records;
        Status status;
        {
            std::lock_guard<std::mutex> guard(core_->mutex);
            status = core_->usable();
            if (status.ok()) status = core_->catalogue->list(ListQuery(), &records);
        }
        if (!status.ok()) {
            tell(log_,
                 "storage " + space_.where() + ": can't write the missing manifests: " + status.message());
            return Status();
        }
        std::set<int64_t> seconds;
        for (const BackupRecord& record : records)
            if (missing.count(record.id) != 0) seconds.insert(record.created);
        int64_t previousCreated = -1;
        int64_t previousNs = 0;
        for (const BackupRecord& record : records) {
            if (seconds.count(record.created) == 0) continue;
            int64_t committedNs = record.created * kNanosecondsPerSecond;
            if (record.created == previousCreated) committedNs = std::max(committedNs, previousNs + 1);
            if (missing.count(record.id) == 0) {
                BackupManifest listed;
                if (BackupManifest::read(space_, StorageLayout::backup(record.id), &listed).ok())
                    committedNs = listed.committedNs;
            } else {
                writeManifest(record, committedNs);
            }
            previousCreated = record.created;
            previousNs = committedNs;
        }
        tell(log_, "storage " + space_.where() + ": manifests written for " +
                       std::to_string(withoutManifest_.size()) + " backups");
        return Status();
    }

    void writeManifest(const BackupRecord& record, int64_t committedNs) {
        BackupManifest manifest;
        manifest.record = record;
        manifest.committedNs = committedNs;
        const std::string folder = StorageLayout::backup(record.id);
        const std::string index = folder + "/" + StorageLayout::indexName();
        std::unique_ptr<ArchiveSource> source;
        Status status = removeManifestLeftovers(folder);
        if (status.ok()) status = space_.read(index, &source);
        if (status.ok()) status = digestOf(source.get(), &manifest.indexDigest);
        if (status.ok()) status = manifest.write(space_, folder);
        // Removed meanwhile, or its data is damaged: a check tells, and the backup stays as it was.
        if (!status.ok() && !status.is(ErrorCode::kNotFound)) {
            tell(log_, "storage " + space_.where() + ": can't write the manifest of backup " + record.id +
                           ": " + status.message());
        }
    }

    // The temporary files of a manifest write that was killed.
    Status removeManifestLeftovers(const std::string& folder) {
        std::vector<std::string> names;
        Status status = space_.list(folder, &names);
        const std::string prefix = std::string(BackupManifest::kFileName) + ".";
        for (size_t i = 0; status.ok() && i < names.size(); ++i)
            if (names[i].compare(0, prefix.size(), prefix) == 0)
                status = space_.remove(folder + "/" + names[i]);
        return status;
    }

    StorageCore* core_;
    const StorageSpace& space_;
    const StorageLog& log_;
    std::vector<std::string> trashed_;
    std::set<std::string> present_;       // backup folders in the data folder
    std::vector<std::string> forgotten_;  // records dropped since their data is gone
    std::vector<BackupManifest> found_;
    std::vector<std::string> withoutManifest_;
};

}  // namespace

Status openCatalogue(const StorageLayout& layout, const StorageLog& log,
                     std::unique_ptr<Catalogue>* catalogue) {
    const std::string name = StorageLayout::catalogue();
    std::string movedTo;
    bool found;
    Status status = layout.exists(name, &found);
    if (!status.ok()) return status;
    if (found) {
        std::string path;
        bool damaged;
        std::string why;
        status = layout.checkedPath(name, &path);
        if (status.ok()) status = probeCatalogue(path, &damaged, &why);
        if (!status.ok()) return status;
        if (damaged) {
            status = setAside(layout, ".damaged-" + utcStamp(std::time(nullptr)), &movedTo);
            if (!status.ok()) return status;
            tell(log, "storage " + layout.folder() + ": the catalogue is damaged (" + why +
                          "); moved aside as " + movedTo + " and rebuilt from the backups' manifests");
        }
    } else {
        for (const char* journal : kJournalSuffixes) {
            status = layout.exists(name + journal, &found);
            if (!status.ok()) return status;
            if (!found) continue;
            status = setAside(layout, ".lost-" + utcStamp(std::time(nullptr)), &movedTo);
            if (!status.ok()) return status;
            tell(log, "storage " + layout.folder() +
                          ": the catalogue is missing; its journal files were moved "
                          "aside beside " +
                          movedTo + " and it is rebuilt from the backups' manifests");
            break;
        }
    }
    std::string path;
    status = makePrivate(layout);
    if (status.ok()) status = layout.checkedPath(name, &path);
    if (!status.ok()) return status;
    return Catalogue::open(path, catalogue);
}

Status reconcileStorage(StorageCore* core) { return Reconciler(core, core->log).run(); }

}  // namespace store
