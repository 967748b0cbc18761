#ifndef STORE_STORAGE_H_
#define STORE_STORAGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/base/status.h"
#include "store/backup_record.h"

namespace store {

using kragent::Status;

class PendingBackup;

// Which backups a listing returns; every field narrows it.
struct ListQuery {
    std::string sourceEid;         // empty: every container
    std::vector<std::string> ids;  // empty: every backup
    bool latestOnly = false;       // only the newest backup of each container
};

// One backup storage folder: its catalogue (an SQLite database) and each backup's data (archive and entry
// index) under a folder of its own. Thread-safe; several processes may share a folder (the catalogue
// serialises writers). Opening it removes what an interrupted run left: temporary data, and data
// without a catalogue record.
class Storage {
public:
    static Status open(const std::string& folder, std::unique_ptr<Storage>* storage);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Decides what a new backup of the container will be: full when there is nothing to build on, when full
    // was asked for, or when the latest chain has reached the rules' limits at `now` (Unix seconds).
    Status plan(const std::string& sourceEid, const ChainRules& rules, int64_t now, BackupPlan* plan);

    // The entry index of a listed backup: the whole view of the container's tree at that backup.
    std::string indexPath(const std::string& backupId) const;

    // Starts a backup: a new ID and a temporary place for its archive and index. Nothing is listed until
    // the pending backup is committed; dropping it uncommitted removes what it wrote.
    Status begin(const BackupPlan& plan, std::unique_ptr<PendingBackup>* pending);

    Status list(const ListQuery& query, std::vector<BackupRecord>* backups);
    // kNotFound when no backup has that ID.
    Status find(const std::string& id, BackupRecord* backup);
    // Removes the record and the data together; refuses (kInvalidArgument, naming the backups) when a
    // listed backup builds on it.
    Status remove(const std::string& id);
    // Removes every chain of the container older than the chain that holds `keepId`; fills the IDs removed.
    Status removeOlderChains(const std::string& sourceEid, const std::string& keepId,
                             std::vector<std::string>* removed);

private:
    class Impl;
    explicit Storage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A backup being written. Its writer fills archivePath() and indexPath(), then commits: the data is synced
// and moved into place, then its record enters the catalogue in one transaction. Used by one thread.
class PendingBackup {
public:
    virtual ~PendingBackup() = default;  // uncommitted: removes what was written
    virtual const std::string& id() const = 0;
    virtual const std::string& archivePath() const = 0;
    virtual const std::string& indexPath() const = 0;
    // Fills the record's ID, creation time, size, type and chain links from the pending backup; the caller
    // fills the container, compression and description.
    virtual Status commit(BackupRecord* record) = 0;
};

}  // namespace store

#endif  // STORE_STORAGE_H_
