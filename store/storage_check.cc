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
#include "store/content_digest.h"
#include "store/sqlite_db.h"
#include "store/storage_layout.h"

namespace store {

using kragent::ErrorCode;

namespace {

constexpr int kBusyTimeoutMs = 30000;

// The fields on which a record and its manifest must agree, by name.
std::vector<std::pair<const char*, std::string>> fieldsOf(const BackupRecord& r) {
    const ContainerInfo& c = r.container;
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

class StorageCheck {
public:
    StorageCheck(const std::string& folder, bool readData, CheckObserver* observer, CheckSummary* summary)
        : folder_(folder), readData_(readData), observer_(observer), summary_(summary) {}

    Status run() {
        *summary_ = CheckSummary();
        struct stat st;
        if (::stat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Status::error(ErrorCode::kNotFound,
                                 "the backup storage folder " + folder_ + " does not exist");
        Status status = StorageLayout::open(folder_, false, &layout_);
        if (!status.ok()) return status;
        readCatalogue();
        std::vector<std::string> names;
        status = layout_.list(StorageLayout::data(), &names);
        if (status.is(ErrorCode::kNotFound))
            names.clear();
        else if (!status.ok())
            return status;
        for (const std::string& name : names) {
            std::string id;
            if (StorageLayout::classify(name, &id) == StorageLayout::Entry::kBackup) folders_.insert(id);
        }
        std::set<std::string> ids = folders_;
        for (const auto& record : records_) ids.insert(record.first);
        summary_->backups = ids.size();
        for (const std::string& id : ids) checkRecordAndManifest(id);
        for (const std::string& id : ids) checkChain(id);
        for (const std::string& id : ids) sizeToRead(id);
        for (const std::string& id : ids) checkData(id);
        return Status();
    }

private:
    void problem(const std::string& id, const std::string& what) {
        ++summary_->problems;
        observer_->problem(CheckProblem{id, what});
    }

    void readCatalogue() {
        std::string path;
        Status status = layout_.checkedPath(StorageLayout::catalogue(), &path);
        if (status.is(ErrorCode::kNotFound)) {
            problem("",
                    "the catalogue is missing (the agent rebuilds it from the manifests when it opens the "
                    "storage)");
            return;
        }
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
            if (status.ok() && (!row || check.text(0) != "ok"))
                status = Status::error(ErrorCode::kFailed, "SQLite's integrity check failed: " +
                                                               (row ? check.text(0) : std::string()));
        }
        std::unique_ptr<Catalogue> catalogue;
        if (status.ok()) status = Catalogue::openReader(path, &catalogue);
        std::vector<BackupRecord> records;
        if (status.ok()) status = catalogue->list(ListQuery{}, &records);
        if (!status.ok()) {
            problem("", "the catalogue is damaged (" + status.message() +
                            "); the agent rebuilds it from the manifests when it opens the storage");
            return;
        }
        for (BackupRecord& record : records) records_[record.id] = std::move(record);
    }

    void checkRecordAndManifest(const std::string& id) {
        auto record = records_.find(id);
        const bool listed = record != records_.end();
        if (!folders_.count(id)) {
            problem(id, "its data folder data/" + id + " is missing");
            return;
        }
        BackupManifest manifest;
        Status status = BackupManifest::read(layout_, StorageLayout::backup(id), &manifest);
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
            if (listed) known_[id] = record->second;
            return;
        }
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
        for (size_t i = 0; i < inCatalogue.size(); ++i) {
            if (inCatalogue[i].second != inManifest[i].second)
                problem(id, std::string("the catalogue and the manifest disagree on its ") +
                                inCatalogue[i].first);
        }
    }

    void checkChain(const std::string& id) {
        auto backup = known_.find(id);
        if (backup == known_.end()) return;
        const BackupRecord& r = backup->second;
        for (const auto& link :
             {std::make_pair("base", &r.baseId), std::make_pair("full backup", &r.fullId)}) {
            if (link.second->empty() || *link.second == id) continue;
            if (!known_.count(*link.second) || !folders_.count(*link.second))
                problem(id, std::string("its ") + link.first + " " + *link.second + " is missing");
        }
    }

    void sizeToRead(const std::string& id) {
        auto backup = known_.find(id);
        if (backup == known_.end() || !folders_.count(id)) return;
        total_ += backup->second.size;
    }

    // Opens a file of a backup's folder, following no link: a link is reported, a missing file is not.
    Status openData(const std::string& id, const std::string& name, kragent::UniqueFd* fd,
                    std::string* path) {
        const std::string relative = StorageLayout::backup(id) + "/" + name;
        Status status = layout_.checkedPath(relative, path);
        if (status.ok()) status = layout_.open(relative, O_RDONLY, fd);
        if (!status.ok() && !status.is(ErrorCode::kNotFound)) problem(id, status.message());
        return status;
    }

    void checkData(const std::string& id) {
        auto backup = known_.find(id);
        if (backup == known_.end() || !folders_.count(id) || refused_.count(id)) return;
        const BackupRecord& r = backup->second;
        std::string archive, index;
        kragent::UniqueFd archiveFd, indexFd;
        auto manifest = manifests_.find(id);
        struct stat st;
        const Status archiveOpened =
            openData(id, StorageLayout::archiveName(r.compression), &archiveFd, &archive);
        const Status indexOpened = openData(id, StorageLayout::indexName(), &indexFd, &index);
        const bool haveArchive = archiveOpened.ok() && ::fstat(archiveFd.get(), &st) == 0;
        const bool haveIndex = indexOpened.ok();
        // With the data, the archive's own digest comes from the one read that decompresses it.
        std::vector<std::string> damaged;
        Status unreadable;
        std::string stored;
        uint64_t storedBytes = 0;
        if (readData_ && haveArchive && haveIndex) {
            const uint64_t before = done_;
            unreadable = verifyArchive(
                id, archive, index, [&](uint64_t read) { observer_->progress(before + read, total_); },
                &damaged, &stored, &storedBytes);
        }
        if (!haveArchive) {
            if (archiveOpened.is(ErrorCode::kNotFound))
                problem(id, "its archive " + StorageLayout::archiveName(r.compression) + " is missing");
        } else if (static_cast<uint64_t>(st.st_size) != r.size) {
            problem(id, "its archive has " + std::to_string(st.st_size) + " bytes, not " +
                            std::to_string(r.size) + " as recorded");
        } else if (manifest != manifests_.end() && !manifest->second.archiveDigest.empty()) {
            Status status;
            if (stored.empty() || storedBytes != r.size)
                status = ContentDigest::ofOpenFile(archiveFd.get(), archive, &stored);
            if (!status.ok())
                problem(id, "its archive can't be read: " + status.message());
            else if (stored != manifest->second.archiveDigest)
                problem(id, "its archive does not match its recorded digest");
        }
        if (!haveIndex) {
            if (indexOpened.is(ErrorCode::kNotFound)) problem(id, "its entry index is missing");
        } else if (manifest != manifests_.end()) {
            std::string digest;
            Status status = ContentDigest::ofOpenFile(indexFd.get(), index, &digest);
            if (!status.ok())
                problem(id, "its entry index can't be read: " + status.message());
            else if (digest != manifest->second.indexDigest)
                problem(id, "its entry index does not match its recorded digest");
        }
        for (const std::string& what : damaged) problem(id, what);
        if (!unreadable.ok()) problem(id, unreadable.message());
        done_ += r.size;
        observer_->progress(done_, total_);
    }

    const std::string folder_;
    StorageLayout layout_;
    const bool readData_;
    CheckObserver* observer_;
    CheckSummary* summary_;
    std::map<std::string, BackupRecord> records_;  // as the catalogue lists them
    std::set<std::string> folders_;                // backup folders in data/
    std::map<std::string, BackupManifest> manifests_;
    std::map<std::string, BackupRecord> known_;  // from the manifest, else the catalogue
    std::set<std::string> refused_;              // backup folders reached through a link
    uint64_t total_ = 0;
    uint64_t done_ = 0;
};

}  // namespace

Status checkStorage(const std::string& folder, bool readData, CheckObserver* observer,
                    CheckSummary* summary) {
    return StorageCheck(folder, readData, observer, summary).run();
}

}  // namespace store
