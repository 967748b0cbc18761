#ifndef STORE_STORAGE_SPACE_H_
#define STORE_STORAGE_SPACE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/archive_source.h"
#include "store/tree_archiver.h"

namespace store {

// Held while a pending backup is written; released when destroyed, or by the system when its process dies.
class SpaceLock {
public:
    virtual ~SpaceLock() = default;
};

// What a guarded rename requires (StorageSpace::renameGuarded).
struct RenameGuard {
    std::vector<std::string> present;  // entries that must still exist
    std::string mark;                  // from dataMark(): the committed backups must be as then; empty: any
    std::string missing;               // out: the first of `present` found missing
    bool changed = false;              // out: they changed since `mark`
};

// Where a storage keeps its backups' data (data/ and quarantine/ of the layout in store/storage_layout.h):
// a local folder (LocalSpace), a network share (ShareSpace) or a Ceph pool (PoolSpace). The engine reaches
// the data only through this seam, so a further kind of store (an object store, say) is one more
// implementation keeping the same promises:
//  - Names are relative: plain names joined by '/'. Nothing is reached through a symbolic link.
//  - create() is exclusive, like O_CREAT|O_EXCL: two writers never share a file, and no file is ever
//    replaced in place. Data is written under a new name and renamed.
//  - rename() to a name that does not exist is atomic; it fails (*inTheWay) when the name exists. A pending
//    backup is committed by renaming its finished folder.
//  - A finished file is durable (synced on a local disk; closed on a share, whose server should write
//    through), and sync() makes a folder's entries durable where the store can.
//  - lock() keeps a pending folder live against another process's clean-up for as long as the lock is
//    held, also across machines sharing the store; a writer that died holds nothing.
// The catalogue is SQLite, which needs a local file: it lives in the space only when inPlace().
// Implementations are thread-safe.
class StorageSpace {
public:
    virtual ~StorageSpace() = default;

    // The location as stored in the configuration, for messages.
    virtual const std::string& where() const = 0;
    // An entry's full name, for messages.
    virtual std::string describe(const std::string& relative) const = 0;
    // Whether the space is a local folder, whose files can be opened in place by path (checkedPath).
    virtual bool inPlace() const = 0;
    // The path of a regular file, for what can only open by path; fails for a space that is not inPlace().
    virtual base::Status checkedPath(const std::string& relative, std::string* path) const = 0;

    // Whether the entry exists.
    virtual base::Status exists(const std::string& relative, bool* found) const = 0;
    // Makes a folder; one already there will do (*existed tells, when given), a file in its place will not.
    virtual base::Status makeFolder(const std::string& relative, bool* existed = nullptr) const = 0;
    // The names in a folder, without "." and "..".
    virtual base::Status list(const std::string& relative, std::vector<std::string>* names) const = 0;
    // Renames an entry to a name that does not exist. kNotFound when `from` is gone; *inTheWay (when given)
    // tells that the rename failed on an entry at `to`.
    virtual base::Status rename(const std::string& from, const std::string& to,
                                bool* inTheWay = nullptr) const = 0;
    // Deletes an entry and all below it; one that is gone is no error.
    virtual base::Status remove(const std::string& relative) const = 0;
    // Makes a folder's entries durable (after a rename into or out of it).
    virtual base::Status sync(const std::string& relative) const = 0;

    // Creates a new file (mode 0600 where modes exist) and hands a sink writing it; the sink's finish()
    // makes it durable. Fails when the name exists.
    virtual base::Status create(const std::string& relative, std::unique_ptr<ByteSink>* sink) const = 0;
    // Reads a regular file from its start; *size (when given) is its size. kNotFound, naming it, when it
    // is missing.
    virtual base::Status read(const std::string& relative, std::unique_ptr<ArchiveSource>* source,
                              uint64_t* size = nullptr) const = 0;
    // Makes a new folder for a pending backup, locked from the first moment another process could see it;
    // *taken is true (and nothing held) when the name exists or another holder has it.
    virtual base::Status makeLockedFolder(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                                          bool* taken) const = 0;
    // Locks the folder of a pending backup without waiting; *locked is false when another holder has it.
    virtual base::Status lock(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                              bool* locked) const = 0;

    // A mark of the committed backups' data in data/ (not the pending or trashed) as it is now, for
    // renameGuarded(); empty where the store can't tell (then it changes only under the catalogue's
    // transaction, or the store offers no way to be sure).
    virtual base::Status dataMark(std::string* mark) const;
    // rename(), only while `guard` holds; a store with compare-and-write checks it in the rename's own step,
    // the others check `present` just before and can't tell a change since a mark. Fails (kBusy) with
    // guard->missing or guard->changed set when the guard no longer holds. A mark moves past the rename's
    // own change.
    virtual base::Status renameGuarded(const std::string& from, const std::string& to, RenameGuard* guard,
                                       bool* inTheWay = nullptr) const;
};

// makeLockedFolder() for a space whose lock lives beside the folder rather than on it: takes the lock, then
// makes the folder.
base::Status lockThenMakeFolder(const StorageSpace& space, const std::string& folder,
                                std::unique_ptr<SpaceLock>* held, bool* taken);

// Reads `source` to its end, digesting it as store/content_digest.h does.
base::Status digestOf(ArchiveSource* source, std::string* hex);
// Writes `source` to its end into `sink` and finishes it; *hex (when given) is what was copied's digest.
base::Status copyStream(ArchiveSource* source, ByteSink* sink, std::string* hex = nullptr);

// Reads a whole small file of the space; kFailed when it holds more than `maxBytes`.
base::Status readSmallFile(const StorageSpace& space, const std::string& relative, size_t maxBytes,
                           std::string* text);

}  // namespace store

#endif  // STORE_STORAGE_SPACE_H_
