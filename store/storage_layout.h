#ifndef STORE_STORAGE_LAYOUT_H_
#define STORE_STORAGE_LAYOUT_H_

#include <string>

namespace store {

// Where a storage folder keeps things:
//   catalogue.db                 the catalogue (with SQLite's -wal and -shm files beside it)
//   data/<id>/archive.tar.zst    a listed backup's archive; archive.tar when uncompressed
//   data/<id>/index.db           its entry index
//   data/<id>/manifest           its own record and the digests of its data (store/backup_manifest.h)
//   data/.pending-<id>/          a backup being written, locked (flock) by its writer while it lives
//   data/.trash-<id>/            data on its way out: deleted, or put back when its record is still listed
//   quarantine/<id>/             a backup folder without a valid manifest that no record lists: set aside
//                                for the administrator, never deleted by the agent
//   catalogue.db.damaged-<time>  a damaged catalogue, set aside when it was rebuilt
// Every folder is private to the agent (0700).
class StorageLayout {
public:
    explicit StorageLayout(std::string folder) : folder_(std::move(folder)) {}

    const std::string& folder() const { return folder_; }
    std::string cataloguePath() const { return folder_ + "/catalogue.db"; }
    std::string dataFolder() const { return folder_ + "/data"; }
    std::string backupFolder(const std::string& id) const { return dataFolder() + "/" + id; }
    std::string pendingFolder(const std::string& id) const { return dataFolder() + "/" + kPending + id; }
    std::string trashFolder(const std::string& id) const { return dataFolder() + "/" + kTrash + id; }
    std::string quarantineFolder() const { return folder_ + "/quarantine"; }

    // The file names inside a backup's folder; the archive's says how to unpack it by hand.
    static std::string archiveName(int compression) {
        return compression == 0 ? "archive.tar" : "archive.tar.zst";
    }
    static std::string indexName() { return "index.db"; }

    // What an entry of the data folder is, by its name; `id` is the backup ID it belongs to.
    enum class Entry { kBackup, kPending, kTrash, kOther };
    static Entry classify(const std::string& name, std::string* id);

private:
    static constexpr const char* kPending = ".pending-";
    static constexpr const char* kTrash = ".trash-";

    std::string folder_;
};

}  // namespace store

#endif  // STORE_STORAGE_LAYOUT_H_
