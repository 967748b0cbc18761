#ifndef STORE_STORAGE_H_
#define STORE_STORAGE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/archive_source.h"
#include "store/backup_record.h"
#include "store/storage_layout.h"
#include "store/storage_space.h"
#include "store/tree_archiver.h"

namespace store {

using base::Status;

class PendingBackup;

// Where a storage tells what it repaired on its own (a line without the program's name); may be empty.
using StorageLog = std::function<void(const std::string&)>;

// Which backups a listing returns; every field narrows it.
struct ListQuery {
    std::string sourceEid;         // empty: every container
    std::vector<std::string> ids;  // empty: every backup
    bool latestOnly = false;       // only the newest backup of each container
    bool withConfig = true;        // false: each record's configuration is left empty
};

// One backup storage: its catalogue (an SQLite database) and each backup's data (archive, entry index and
// manifest) under a folder of its own (layout in store/storage_layout.h), in a storage space
// (store/storage_space.h): a local folder, or a share whose catalogue is kept in a local folder and brought
// up to date with the share's contents before each use. Thread-safe; several processes may share a folder
// (the catalogue serialises writers), and several machines a share. Opening it repairs what a crash, a lost
// or damaged catalogue or an older version left (store/storage_recovery.h): nothing committed is deleted
// because the catalogue lost track of it; a record whose data is missing (removed by hand) stays listed
// until removed.
//
// Listings and chains run by creation time, then commit order. Backup IDs are described in
// store/backup_id.h.
class Storage {
public:
    // Creates the folder when missing; refuses one that other users may write, and refuses symbolic links
    // anywhere below it (store/storage_layout.h). The clean-up reads the whole data folder: keep a storage
    // open rather than opening it per request.
    static Status open(const std::string& folder, std::unique_ptr<Storage>* storage,
                       const StorageLog& log = StorageLog());
    // Opens a storage whose data lies in `space`, not a local folder, keeping its catalogue and the copies
    // of its entry indexes in the local folder `home` (made when missing, private to the agent).
    static Status open(std::unique_ptr<StorageSpace> space, const std::string& home,
                       std::unique_ptr<Storage>* storage, const StorageLog& log = StorageLog());

    // The location as configured, for messages.
    const std::string& where() const;
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Decides what a new backup of the container will be: full when there is nothing to build on, when full
    // was asked for, or when the latest chain has reached the rules' limits at `now` (Unix seconds).
    Status plan(const std::string& sourceEid, const ChainRules& rules, int64_t now, BackupPlan* plan);

    // Where the entry index of a listed backup lies, for messages: the whole view of the container's tree at
    // that backup.
    std::string indexPath(const std::string& backupId) const;
    // A local path of it to open (SQLite reads it by path; the entry index refuses a link at its end
    // itself): in a local folder the index itself, once the way to it is checked to hold no symbolic link (a
    // link is refused, kDenied, naming it); for a share a local copy, fetched and checked against the
    // backup's manifest when there is none yet.
    Status checkedIndexPath(const std::string& backupId, std::string* path) const;
    // Reads the entry index's file (*size its size, when given).
    Status openIndex(const std::string& backupId, std::unique_ptr<ArchiveSource>* source,
                     uint64_t* size = nullptr) const;
    // Where the archive of a listed backup lies (its name depends on the compression), for messages.
    std::string archivePath(const BackupRecord& backup) const;
    // Reads it, following no link; kNotFound naming it when it is missing.
    Status openArchive(const BackupRecord& backup, std::unique_ptr<ArchiveSource>* source,
                       uint64_t* size = nullptr) const;

    // Starts a backup with `compression` (0 none, 1 to 3 zstd): a new ID and a temporary place for its
    // archive and index. Nothing is listed until the pending backup is committed; dropping it uncommitted
    // removes what it wrote. The pending backup may outlive this object.
    Status begin(const BackupPlan& plan, int compression, std::unique_ptr<PendingBackup>* pending);

    // The records come from a snapshot of the catalogue read through a connection of its own, without the
    // storage's lock.
    Status list(const ListQuery& query, std::vector<BackupRecord>* backups);
    // The same, handing each record to `visit` as it is read (the record is reused for the next); `visit`
    // may take its time (send the records on) and may use this storage.
    Status list(const ListQuery& query, const std::function<void(const BackupRecord&)>& visit);
    // kNotFound when no backup has that ID.
    Status find(const std::string& id, BackupRecord* backup);
    // The backups whose archives make up the view of backup `id`, its full backup first and `id` last: for
    // an incremental backup every one before it in its chain, for a differential one its full backup.
    // kNotFound when `id` or a backup it builds on is not listed.
    Status chain(const std::string& id, std::vector<BackupRecord>* backups);
    // Removes the record and the data together; kNotFound when no backup has that ID; refuses
    // (kInvalidArgument, naming them) when listed backups build on it.
    Status remove(const std::string& id);
    // Removes, in one go, every chain of the container begun before the chain that holds `keepId` (a newer
    // chain never builds on an older one); fills the IDs removed, newest first.
    Status removeOlderChains(const std::string& sourceEid, const std::string& keepId,
                             std::vector<std::string>* removed);

private:
    class Impl;
    explicit Storage(std::unique_ptr<Impl> impl);
    Status readChain(const std::string& id, std::vector<BackupRecord>* backups);
    static Status assemble(std::unique_ptr<StorageSpace> space, StorageLayout home,
                           std::unique_ptr<Storage>* storage, const StorageLog& log);
    std::unique_ptr<Impl> impl_;
};

// A backup being written. Its writer fills the archive (through openArchive()) and the entry index at
// indexPath() (a local file), then commits: the backup's manifest is written beside its data, everything is
// made durable and moved into place, and its record enters the catalogue, in one transaction. Used by one
// thread.
class PendingBackup {
public:
    virtual ~PendingBackup() = default;  // uncommitted: removes what was written
    virtual const std::string& id() const = 0;
    virtual const std::string& indexPath() const = 0;
    // A sink that creates the archive file and digests its bytes on their way, so that the commit need not
    // read the archive again; the archive is complete once the sink has finished. The sink must not outlive
    // the pending backup.
    virtual Status openArchive(std::unique_ptr<ByteSink>* sink) = 0;
    // Fills the record's ID, creation time (now), size, type, chain links and compression from the pending
    // backup; the caller fills the container and description. Fails, leaving nothing listed, when a backup
    // this one builds on was removed meanwhile.
    virtual Status commit(BackupRecord* record) = 0;
};

}  // namespace store

#endif  // STORE_STORAGE_H_
