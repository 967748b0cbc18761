#ifndef STORE_CATALOGUE_H_
#define STORE_CATALOGUE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/backup_record.h"
#include "store/sqlite_db.h"
#include "store/storage.h"

namespace store {

// The storage folder's SQLite table of backup records and chain links. Ordered queries run by creation
// time, then commit order: an ID tells when its backup began, so two backups of one second may have IDs
// in the other order. Not thread-safe: the storage serialises use; other processes may share the file.
class Catalogue {
public:
    // Opens or creates the catalogue, bringing its schema to the current version.
    static Status open(const std::string& path, std::unique_ptr<Catalogue>* catalogue);
    // Opens a catalogue that a writer has opened (and so brought to the current schema) for queries only.
    static Status openReader(const std::string& path, std::unique_ptr<Catalogue>* catalogue);

    // Runs `work` holding the catalogue's write lock (across processes too), in one transaction.
    Status transact(const std::function<Status()>& work) { return db_->transact(work); }

    Status insert(const BackupRecord& backup);
    Status erase(const std::string& id);
    // kNotFound when no backup has that ID.
    Status find(const std::string& id, BackupRecord* backup);
    Status contains(const std::string& id, bool* found);
    Status count(size_t* backups);
    // Whether the last failure was a file that is no database or a damaged one.
    bool damaged() const { return db_->damaged(); }
    Status list(const ListQuery& query, std::vector<BackupRecord>* backups);
    // The same, handing each record to `visit` as it is read (the record is reused for the next).
    Status list(const ListQuery& query, const std::function<void(const BackupRecord&)>& visit);
    // The statement list runs: ?1 the container, ?2 onwards the IDs. Every narrowed listing finds its rows
    // through the indexes; only the listing of every backup reads the whole table.
    static std::string listSql(const ListQuery& query);
    // The chain of the container's newest backup, its full backup first; empty when it has none.
    Status latestChain(const std::string& sourceEid, std::vector<BackupRecord>* chain);
    // The IDs of the backups that need `id`: those whose base or full backup it is.
    Status dependents(const std::string& id, std::vector<std::string>* ids);
    // The IDs of the container's backups in chains begun before the chain of `keepId`, newest first.
    Status olderChains(const std::string& sourceEid, const std::string& keepId,
                       std::vector<std::string>* ids);

private:
    explicit Catalogue(std::unique_ptr<SqliteDb> db) : db_(std::move(db)) {}
    Status migrate();

    std::unique_ptr<SqliteDb> db_;
};

}  // namespace store

#endif  // STORE_CATALOGUE_H_
