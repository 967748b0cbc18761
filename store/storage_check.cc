/*
 * Checks a backup storage by comparing its catalogue, its backup folders, their manifests and the
 * files in them, and reports what disagrees to an observer. The checkStorage taking a folder opens
 * it and calls the one taking a space, which runs a single StorageCheck. Its run() loads the
 * catalogue and the folder names, then goes over the union of their IDs in four passes that share
 * maps: the first decides which record stands for a backup, and the later ones rely on that
 * choice. Findings don't stop the run; a data folder that can't be listed does, unless it is
 * simply missing.
 */
#include "store/storage_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "store/archive_verifier.h"
#include "store/backup_manifest.h"
#include "store/catalogue.h"
#include "store/file_sink.h"
#include "store/local_space.h"
#include "store/sqlite_db.h"

namespace store {

using base::ErrorCode;

namespace {

// Agents may be writing to the catalogue during a check, so its opening is given 30000 ms, half a
// minute, to wait for a lock.
constexpr int kBusyTimeoutMs = 30000;

// The fields on which a record and its manifest must agree, by name.
std::vector<std::pair<const char*, std::string>> fieldsOf(const BackupRecord& r) {
    const ContainerInfo& c = r.container;
    // Numbers become decimal text so that all fields compare as strings. The order and count don't
    // depend on the record, which lets checkRecordAndManifest compare two lists index by index; a
    // field added here is compared without further change. The ID is left out because it is
    // matched against the folder name instead.
    return {{"created", std::to_string(r.created)},
            {"size", std::to_string(r.size)},
            {"type", std::to_string(static_cast<int>(r.type))},
            {"base", r.baseId},
            {"full backup", r.fullId},
            {"compression", std::to_string(r.compression)},
            {"description", r.description},
            {"container type", c.envType},
            {"container", c.sourceEid},
            {"node", c.parentEid},
            {"container ID", c.veid},
            {"name", c.name},
            {"title", c.title},
            {"host name", c.hostname},
            {"node title", c.parentEnvTitle},
            {"configuration", c.config}};
}

// Good for one run: run() resets the summary but not the maps or the byte counts. It keeps
// references and pointers to what the caller passes, which must outlive it.
class StorageCheck {
public:
    StorageCheck(const StorageSpace& space, const StorageLayout& home, bool readData, CheckObserver* observer,
                 CheckSummary* summary)
        : space_(space), home_(home), readData_(readData), observer_(observer), summary_(summary) {}

    Status run() {
        *summary_ = CheckSummary();
        // Read before the folders are listed, so a backup that lands in between has a folder but
        // no record here and is reported as unlisted.
        readCatalogue();
        std::vector<std::string> names;
        Status status = space_.list(StorageLayout::data(), &names);
        // A missing data folder counts as an empty one: each backup in the catalogue is then
        // reported as lacking its folder.
        if (status.is(ErrorCode::kNotFound))
            names.clear();
        else if (!status.ok())
            return status;
        for (const std::string& name : names) {
            std::string id;
            // Pending and trash folders carry a backup ID too, but are not finished backups, so
            // they are passed over.
            if (StorageLayout::classify(name, &id) == StorageLayout::Entry::kBackup) folders_.insert(id);
        }
        // With records A and B and folders B and C, the set is A, B, C and the summary counts 3
        // backups.
        std::set<std::string> ids = folders_;
        for (const auto& record : records_) ids.insert(record.first);
        summary_->backups = ids.size();
        // A pass ends for all IDs before the next begins: checkChain looks up other backups in
        // known_, and checkData reports progress against a total_ that must be final by then.
        for (const std::string& id : ids) checkRecordAndManifest(id);
        for (const std::string& id : ids) checkChain(id);
        for (const std::string& id : ids) sizeToRead(id);
        for (const std::string& id : ids) checkData(id);
        return Status();
    }

private:
    // The one place that raises the count, so the summary equals the number of problems the
    // observer was told of.
    void problem(const std::string& id, const std::string& what) {
        ++summary_->problems;
        observer_->problem(CheckProblem{id, what});
    }

    // Fills records_, or reports one problem and leaves it empty. The run goes on either way;
    // backups with a good manifest are then also reported as missing from the catalogue.
    void readCatalogue() {
        std::string path;
        Status status = home_.checkedPath(StorageLayout::catalogue(), &path);
        if (status.is(ErrorCode::kNotFound)) {
            problem("",
                    "the catalogue is missing (the agent rebuilds it from the manifests when it opens the "
                    "storage)");
            return;
        }
        // A catalogue that is there but refused, such as one that is no regular file, is reported
        // with the reason alone, without announcing a rebuild.
        if (!status.ok()) {
            problem("", status.message());
            return;
        }
        std::unique_ptr<SqliteDb> db;
        status = SqliteDb::open(path, kBusyTimeoutMs, &db, true);
        if (status.ok()) {
            SqliteStatement check(db.get(), "PRAGMA integrity_check");
            bool row;
            status = check.step(&row);
            // SQLite answers a sound file with the single row "ok" and a damaged one with rows
            // describing faults, the first of which goes into the message. No row at all counts as
            // a failure too.
            if (status.ok() && (!row || check.text(0) != "ok"))
                status = Status::error(ErrorCode::kFailed, "SQLite's integrity check failed: " +
                                                               (row ? check.text(0) : std::string()));
        }
        std::unique_ptr<Catalogue> catalogue;
        // Each step runs only while the status is good, so the message below carries the first
        // failure.
        if (status.ok()) status = Catalogue::openReader(path, &catalogue);
        std::vector<BackupRecord> records;
        if (status.ok()) status = catalogue->list(ListQuery{}, &records);
        if (!status.ok()) {
            problem("", "the catalogue is damaged (" + status.message() +
                            "); the agent rebuilds it from the manifests when it opens the storage");
            return;
        }
        // std::move is only a cast here: record.id is read as the key before the assignment
        // empties the record.
        for (BackupRecord& record : records) records_[record.id] = std::move(record);
    }

    // Chooses the record that later passes use: the manifest's if it is valid, else the
    // catalogue's. A backup with neither, or without a folder, gets no entry in known_, so its own
    // chain and data are not checked, while backups that depend on it are reported by checkChain.
    void checkRecordAndManifest(const std::string& id) {
        auto record = records_.find(id);
        const bool listed = record != records_.end();
        if (!folders_.count(id)) {
            problem(id, "its data folder data/" + id + " is missing");
            return;
        }
        BackupManifest manifest;
        Status status = BackupManifest::read(space_, StorageLayout::backup(id), &manifest);
        // A readable manifest in the wrong folder, say B's in data/A, is handled like a damaged
        // one, so its digests are not held against A's files.
        if (status.ok() && manifest.record.id != id)
            status =
                Status::error(ErrorCode::kFailed, "the manifest is that of backup " + manifest.record.id);
        if (status.is(ErrorCode::kDenied)) {
            problem(id, status.message());
            refused_.insert(id);
            return;
        }
        if (!status.ok()) {
            std::string why = status.is(ErrorCode::kNotFound) ? "it has no manifest" : status.message();
            problem(id, listed ? why + " (written from the catalogue when the agent opens the storage)"
                               : "it is in no catalogue and " + why +
                                     " (moved to the quarantine when the agent opens the storage)");
            // The catalogue's record is enough to check the chain and the archive's size; without
            // an entry in manifests_ the digests are not compared.
            if (listed) known_[id] = record->second;
            return;
        }
        // From here the manifest wins even where the catalogue disagrees, for instance on the size
        // or the base.
        manifests_[id] = manifest;
        known_[id] = manifest.record;
        if (!listed) {
            problem(id,
                    "it is missing from the catalogue (listed again from its manifest when the agent opens "
                    "the storage)");
            return;
        }
        auto inCatalogue = fieldsOf(record->second);
        auto inManifest = fieldsOf(manifest.record);
        // Differing fields are separate problems: a backup whose size and title both differ gets
        // two.
        for (size_t i = 0; i < inCatalogue.size(); ++i) {
            if (inCatalogue[i].second != inManifest[i].second)
                problem(id, std::string("the catalogue and the manifest disagree on its ") +
                                inCatalogue[i].first);
        }
    }

    // Looks at direct links only, since the other backups of a chain get their own turn. Take full
    // backup F, A based on F, and B based on A with F as its full backup: if F is gone, A is
    // reported for its base and its full backup, B for its full backup alone.
    void checkChain(const std::string& id) {
        auto backup = known_.find(id);
        if (backup == known_.end()) return;
        const BackupRecord& r = backup->second;
        for (const auto& link :
             {std::make_pair("base", &r.baseId), std::make_pair("full backup", &r.fullId)}) {
            // An empty link means there is none, and a backup that names itself is its own full
            // backup, so neither can be missing.
            if (link.second->empty() || *link.second == id) continue;
            if (!known_.count(*link.second) || !folders_.count(*link.second))
                problem(id, std::string("its ") + link.first + " " + *link.second + " is missing");
        }
    }

    // Sums the recorded sizes by which checkData later advances done_, so that progress ends at
    // the total.
    void sizeToRead(const std::string& id) {
        auto backup = known_.find(id);
        if (backup == known_.end() || !folders_.count(id)) return;
        total_ += backup->second.size;
    }

    // Reads a file of a backup's folder: a link or other refusal is reported, a missing file is not.
    Status openData(const std::string& id, const std::string& name, std::unique_ptr<ArchiveSource>* source,
                    uint64_t* size) {
        Status status = space_.read(StorageLayout::backup(id) + "/" + name, source, size);
        // The callers word a missing file themselves, so kNotFound comes back unreported.
        if (!status.ok() && !status.is(ErrorCode::kNotFound)) problem(id, status.message());
        return status;
    }

    // The entry index as a local file, for reading the archive against it: in place, or a copy in the
    // staging folder (removed by `copied`'s owner).
    Status localIndex(const std::string& id, std::string* path, std::string* copied) {
        const std::string relative = StorageLayout::backup(id) + "/" + StorageLayout::indexName();
        if (space_.inPlace()) return space_.checkedPath(relative, path);
        std::unique_ptr<ArchiveSource> source;
        base::UniqueFd fd;
        const std::string copy = StorageLayout::staging() + "/.check-" + id;
        Status status = home_.makeFolder(StorageLayout::staging());
        if (status.ok()) status = space_.read(relative, &source);
        // O_EXCL below fails on an existing file, so a copy left by an interrupted check has to go
        // first.
        if (status.ok()) home_.remove(copy);
        if (status.ok()) status = home_.open(copy, O_WRONLY | O_CREAT | O_EXCL, &fd, 0600);
        // Until the copy exists, `copied` stays empty and the caller removes nothing. It is set
        // before the bytes are written, so a copy that fails half-way is removed as well.
        if (!status.ok()) return status;
        *copied = copy;
        FileSink sink(std::move(fd), home_.path(copy));
        status = copyStream(source.get(), &sink);
        *path = home_.path(copy);
        return status;
    }

    // Opens both files, reads the data if asked, then compares sizes and digests. Problems found
    // while decompressing are held back and reported after those.
    void checkData(const std::string& id) {
        auto backup = known_.find(id);
        if (backup == known_.end() || !folders_.count(id) || refused_.count(id)) return;
        const BackupRecord& r = backup->second;
        std::unique_ptr<ArchiveSource> archive, index;
        uint64_t archiveSize = 0;
        auto manifest = manifests_.find(id);
        const Status archiveOpened =
            openData(id, StorageLayout::archiveName(r.compression), &archive, &archiveSize);
        const Status indexOpened = openData(id, StorageLayout::indexName(), &index, nullptr);
        const bool haveArchive = archiveOpened.ok();
        const bool haveIndex = indexOpened.ok();
        // With the data, the archive's own digest comes from the one read that decompresses it.
        std::vector<std::string> damaged;
        Status unreadable;
        std::string stored;
        uint64_t storedBytes = 0;
        // Verification needs the archive and the index together; if either can't be opened, the
        // other still gets its size or digest check below.
        if (readData_ && haveArchive && haveIndex) {
            // Progress within an archive is added to that of earlier backups: with 300 bytes done
            // before and 50 read here, the observer gets 350.
            const uint64_t before = done_;
            std::string indexPath, copied;
            unreadable = localIndex(id, &indexPath, &copied);
            if (unreadable.ok())
                unreadable = verifyArchive(
                    id, std::move(archive), indexPath,
                    [&](uint64_t read) { observer_->progress(before + read, total_); }, &damaged, &stored,
                    &storedBytes);
            if (!copied.empty()) home_.remove(copied);
        }
        if (!haveArchive) {
            if (archiveOpened.is(ErrorCode::kNotFound))
                problem(id, "its archive " + StorageLayout::archiveName(r.compression) + " is missing");
        } else if (archiveSize != r.size) {
            problem(id, "its archive has " + std::to_string(archiveSize) + " bytes, not " +
                            std::to_string(r.size) + " as recorded");
        } else if (manifest != manifests_.end() && !manifest->second.archiveDigest.empty()) {
            // The digest from the data check counts only if it covers the whole archive: with 400
            // of 1000 recorded bytes read, it is computed anew. Without readData_ it is empty and
            // is computed here as well.
            Status status;
            if (stored.empty() || storedBytes != r.size) {
                // Read again from the start: a data check that failed part-way left the first read short.
                status = openData(id, StorageLayout::archiveName(r.compression), &archive, nullptr);
                if (status.ok()) status = digestOf(archive.get(), &stored);
            }
            if (!status.ok())
                problem(id, "its archive can't be read: " + status.message());
            else if (stored != manifest->second.archiveDigest)
                problem(id, "its archive does not match its recorded digest");
        }
        if (!haveIndex) {
            if (indexOpened.is(ErrorCode::kNotFound)) problem(id, "its entry index is missing");
        } else if (manifest != manifests_.end()) {
            std::string digest;
            // This source is still unread: the data check took the index by path.
            Status status = digestOf(index.get(), &digest);
            if (!status.ok())
                problem(id, "its entry index can't be read: " + status.message());
            else if (digest != manifest->second.indexDigest)
                problem(id, "its entry index does not match its recorded digest");
        }
        for (const std::string& what : damaged) problem(id, what);
        if (!unreadable.ok()) problem(id, unreadable.message());
        // Advances by the recorded size even if the archive is missing or was read only in part,
        // in step with sizeToRead.
        done_ += r.size;
        observer_->progress(done_, total_);
    }

    const StorageSpace& space_;
    const StorageLayout& home_;
    const bool readData_;
    // Neither this nor the summary may be null: both are used without a test.
    CheckObserver* observer_;
    CheckSummary* summary_;
    std::map<std::string, BackupRecord> records_;  // as the catalogue lists them
    std::set<std::string> folders_;                // backup folders in data/
    // Holds manifests that were read and whose ID matches their folder; no entry means no digests
    // to compare.
    std::map<std::string, BackupManifest> manifests_;
    std::map<std::string, BackupRecord> known_;  // from the manifest, else the catalogue
    std::set<std::string> refused_;              // backup folders reached through a link
    uint64_t total_ = 0;
    uint64_t done_ = 0;
};

}  // namespace

Status checkStorage(const std::string& folder, bool readData, CheckObserver* observer,
                    CheckSummary* summary) {
    struct stat st;
    // Tells a folder that isn't there from one that StorageLayout::open refuses.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Status::error(ErrorCode::kNotFound, "the backup storage folder " + folder + " does not exist");
    // Opened twice because LocalSpace takes one layout over, while the catalogue needs one that
    // stays here.
    StorageLayout layout, home;
    Status status = StorageLayout::open(folder, false, &layout);
    if (status.ok()) status = StorageLayout::open(folder, false, &home);
    if (!status.ok()) return status;
    // The temporary LocalSpace lives until the call returns, which covers the whole run that
    // refers to it.
    return checkStorage(LocalSpace(std::move(layout)), home, readData, observer, summary);
}

Status checkStorage(const StorageSpace& space, const StorageLayout& home, bool readData,
                    CheckObserver* observer, CheckSummary* summary) {
    return StorageCheck(space, home, readData, observer, summary).run();
}

}  // namespace store
