#ifndef STORE_STORAGE_LAYOUT_H_
#define STORE_STORAGE_LAYOUT_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace store {

// A storage folder, held open, and where it keeps things:
//   catalogue.db                 the catalogue (with SQLite's -wal and -shm files beside it)
//   data/<id>/archive.tar.zst    a listed backup's archive; archive.tar when uncompressed
//   data/<id>/index.db           its entry index
//   data/<id>/manifest           its own record and the digests of its data (store/backup_manifest.h)
//   data/.pending-<id>/          a backup being written, locked (flock) by its writer while it lives
//   data/.trash-<id>/            data on its way out: deleted, or put back when its record is still listed
//   quarantine/<id>/             a backup folder without a valid manifest that no record lists: set aside
//                                for the administrator, never deleted by the agent
//   catalogue.db.damaged-<time>  a damaged catalogue, set aside when it was rebuilt
// A storage whose data is elsewhere (a share) keeps its catalogue in a local folder of the same layout, with
//   indexes/<id>.db              a copy of a listed backup's entry index, checked against its manifest
//   staging/<id>.index           the entry index of a backup being written, copied to the data at commit
// Every folder the engine makes is 0700 and every file 0600, whatever the umask.
//
// Nothing below the folder is reached through a symbolic link: every access goes through the operations
// here, each relative to the open folder and refusing links on the way and at its end, so that a link
// planted in a storage (say data -> another storage's data) fails the access, naming it, rather than leading
// a read, a move or a deletion outside. Names (`relative`) are plain names joined by '/'. Thread-safe.
class StorageLayout {
public:
    // Opens the storage folder, made (0700) with its data folder when `create`. Refused (kDenied) unless it
    // is a real folder of the agent's user that no other user may write, as the agent's root must be.
    static base::Status open(const std::string& folder, bool create, StorageLayout* layout);

    const std::string& folder() const { return folder_; }
    // The path of an entry, for messages and for what can only open by path.
    std::string path(const std::string& relative) const { return folder_ + "/" + relative; }

    static std::string catalogue() { return "catalogue.db"; }
    static std::string data() { return "data"; }
    static std::string backup(const std::string& id) { return data() + "/" + id; }
    static std::string pending(const std::string& id) { return data() + "/" + kPending + id; }
    static std::string trash(const std::string& id) { return data() + "/" + kTrash + id; }
    static std::string quarantine() { return "quarantine"; }
    static std::string indexCopies() { return "indexes"; }
    static std::string indexCopy(const std::string& id) { return indexCopies() + "/" + id + ".db"; }
    static std::string staging() { return "staging"; }
    static std::string stagedIndex(const std::string& id) { return staging() + "/" + id + ".index"; }

    // The file names inside a backup's folder; the archive's says how to unpack it by hand.
    static std::string archiveName(int compression) {
        return compression == 0 ? "archive.tar" : "archive.tar.zst";
    }
    static std::string indexName() { return "index.db"; }

    // What an entry of the data folder is, by its name; `id` is the backup ID it belongs to.
    enum class Entry { kBackup, kPending, kTrash, kOther };
    static Entry classify(const std::string& name, std::string* id);

    // Opens an entry (open(2)'s flags; `mode` for O_CREAT); "" is the folder itself.
    base::Status open(const std::string& relative, int flags, base::UniqueFd* fd, mode_t mode = 0) const;
    // The path of a regular file once its way is checked, for what opens by path (SQLite, which must then
    // refuse a link at the end itself).
    base::Status checkedPath(const std::string& relative, std::string* path) const;
    // Whether the entry exists (a link at its end counts; one on the way is refused).
    base::Status exists(const std::string& relative, bool* found) const;
    // Makes a folder (0700); one already there will do (*existed tells, when given), a link or file in its
    // place will not.
    base::Status makeFolder(const std::string& relative, bool* existed = nullptr) const;
    // The names in a folder, without "." and "..".
    base::Status list(const std::string& relative, std::vector<std::string>* names) const;
    // Renames an entry (a link is moved as itself) to a name that does not exist: nothing is replaced.
    // kNotFound when `from` is gone; *inTheWay (when given) tells that the rename failed on an entry at `to`.
    base::Status rename(const std::string& from, const std::string& to, bool* inTheWay = nullptr) const;
    // Deletes an entry and all below it, following no link; one that is gone is no error.
    base::Status remove(const std::string& relative) const;
    // Makes a folder's entries durable (after a rename into or out of it).
    base::Status sync(const std::string& relative) const;

private:
    static constexpr const char* kPending = ".pending-";
    static constexpr const char* kTrash = ".trash-";

    // The open parent of an entry, and the entry's last name.
    base::Status parentOf(const std::string& relative, base::UniqueFd* parent, std::string* name) const;

    std::string folder_;
    base::UniqueFd fd_;
};

}  // namespace store

#endif  // STORE_STORAGE_LAYOUT_H_
