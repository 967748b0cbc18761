/*
 * Keeps the backup records in one SQLite table and answers the questions asked of it: lists, a
 * container's latest chain, what builds on a backup, which chains are older. Opening for writing
 * sets the journal mode and then creates the table in a transaction if it is not there yet;
 * opening a reader does neither. Each operation prepares a statement, binds its values and steps
 * through the rows, and whole records are read by column position, so the SELECT lists and
 * readRecord() must agree. Time order is the creation second, with seq breaking ties.
 */
#include "store/catalogue.h"

#include <sqlite3.h>

#include <chrono>
#include <thread>
#include <utility>

namespace store {

using base::ErrorCode;

namespace {

// Raising this needs upgrade steps in migrate(), which only knows how to create the whole schema
// from nothing.
constexpr int kSchemaVersion = 1;
// Writers hold the lock for a few renames and rows; a wait this long means a stuck process.
constexpr int kBusyTimeoutMs = 30000;
constexpr int kJournalRetryMs = 10;

// seq is the commit order. base_id is NULL for a full backup so that "who builds on X" looks at real links
// only. The indexes serve: a container's backups by time, the latest of each container, a container ID's
// backups, and the backups that build on one.
const char kSchema[] = R"(
CREATE TABLE backups (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    created INTEGER NOT NULL,
    size INTEGER NOT NULL,
    type INTEGER NOT NULL,
    base_id TEXT,
    full_id TEXT NOT NULL,
    compression INTEGER NOT NULL,
    description TEXT NOT NULL,
    env_type TEXT NOT NULL,
    source_eid TEXT NOT NULL,
    parent_eid TEXT NOT NULL,
    veid TEXT NOT NULL,
    name TEXT NOT NULL,
    title TEXT NOT NULL,
    hostname TEXT NOT NULL,
    parent_env_title TEXT NOT NULL,
    config TEXT NOT NULL
);
CREATE INDEX backups_by_source ON backups (source_eid, created, seq);
CREATE INDEX backups_by_veid ON backups (veid, created, seq);
CREATE INDEX backups_by_base ON backups (base_id);
CREATE INDEX backups_by_full ON backups (full_id);
)";

// readRecord() reads by position, so a new column needs the same place here, in
// kColumnsWithoutConfig and there. The prefix obliges each query that uses the list to call the
// table b.
const char kColumns[] =
    "b.id, b.created, b.size, b.type, b.base_id, b.full_id, b.compression, b.description, b.env_type, "
    "b.source_eid, b.parent_eid, b.veid, b.name, b.title, b.hostname, b.parent_env_title, b.config";
// The same with an empty configuration.
const char kColumnsWithoutConfig[] =
    "b.id, b.created, b.size, b.type, b.base_id, b.full_id, b.compression, b.description, b.env_type, "
    "b.source_eid, b.parent_eid, b.veid, b.name, b.title, b.hostname, b.parent_env_title, ''";

// Reads into the record's own buffers, so that a record reused across rows allocates little.
void readRecord(const SqliteStatement& row, BackupRecord* backup) {
    row.text(0, &backup->id);
    backup->created = row.integer(1);
    backup->size = static_cast<uint64_t>(row.integer(2));
    backup->type = static_cast<BackupType>(row.integer(3));
    row.text(4, &backup->baseId);
    row.text(5, &backup->fullId);
    backup->compression = static_cast<int>(row.integer(6));
    row.text(7, &backup->description);
    ContainerInfo& container = backup->container;
    row.text(8, &container.envType);
    row.text(9, &container.sourceEid);
    row.text(10, &container.parentEid);
    row.text(11, &container.veid);
    row.text(12, &container.name);
    row.text(13, &container.title);
    row.text(14, &container.hostname);
    row.text(15, &container.parentEnvTitle);
    row.text(16, &container.config);
}

Status readRecords(SqliteStatement* statement, std::vector<BackupRecord>* backups) {
    backups->clear();
    for (;;) {
        bool row;
        Status status = statement->step(&row);
        // One return serves both ends: an ok status when the rows run out, or the error, in which
        // case the rows read so far stay in the vector.
        if (!status.ok() || !row) return status;
        backups->emplace_back();
        readRecord(*statement, &backups->back());
    }
}

Status readIds(SqliteStatement* statement, std::vector<std::string>* ids) {
    ids->clear();
    for (;;) {
        bool row;
        Status status = statement->step(&row);
        if (!status.ok() || !row) return status;
        ids->push_back(statement->text(0));
    }
}

}  // namespace

Status Catalogue::open(const std::string& path, std::unique_ptr<Catalogue>* catalogue) {
    std::unique_ptr<SqliteDb> db;
    Status status = SqliteDb::open(path, kBusyTimeoutMs, &db);
    // Each commit is durable once it returns: a record lost after a power cut would leave its data behind.
    // Processes that make a new catalogue at once may each hold it shared while asking to change its journal:
    // SQLite then fails one at once instead of waiting (that would deadlock), so it asks again.
    if (!status.ok()) return status;
    // Only the sleeps are counted, not the time spent in exec(): at 10 ms each, there are at most
    // 3000 of them before the error is returned.
    for (int waited = 0;; waited += kJournalRetryMs) {
        status = db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL");
        // The low byte of an extended SQLite result code is its primary code, so the mask catches
        // the extended forms of SQLITE_BUSY as well.
        if (status.ok() || (sqlite3_errcode(db->handle()) & 0xff) != SQLITE_BUSY || waited >= kBusyTimeoutMs)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kJournalRetryMs));
    }
    if (!status.ok()) return status;
    std::unique_ptr<Catalogue> opened(new Catalogue(std::move(db)));
    // In a transaction, the tables and the version number appear together or not at all. The
    // caller gets the catalogue only after this succeeded.
    status = opened->transact([&] { return opened->migrate(); });
    if (!status.ok()) return status;
    *catalogue = std::move(opened);
    return Status();
}

// Takes the database as it finds it, without looking at its schema version, so open() must have
// created the tables before a query can work.
Status Catalogue::openReader(const std::string& path, std::unique_ptr<Catalogue>* catalogue) {
    std::unique_ptr<SqliteDb> db;
    Status status = SqliteDb::open(path, kBusyTimeoutMs, &db, true);
    if (!status.ok()) return status;
    catalogue->reset(new Catalogue(std::move(db)));
    return Status();
}

Status Catalogue::migrate() {
    SqliteStatement version(db_.get(), "PRAGMA user_version");
    bool row;
    Status status = version.step(&row);
    if (!status.ok()) return status;
    // SQLite reports 0 for a database whose user_version was never set, so a new file goes on to
    // the creation below.
    int64_t current = row ? version.integer(0) : 0;
    if (current == kSchemaVersion) return Status();
    // A newer schema is refused before anything is written to it.
    if (current > kSchemaVersion) {
        return Status::error(ErrorCode::kFailed, "the backup catalogue has schema version " +
                                                     std::to_string(current) + ", newer than this agent's " +
                                                     std::to_string(kSchemaVersion));
    }
    return db_->exec(std::string(kSchema) + "PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

Status Catalogue::insert(const BackupRecord& backup) {
    // seq is left out, so SQLite assigns it, one above the largest present, and it follows the
    // order of the inserts. An ID that is already there fails on the UNIQUE constraint.
    SqliteStatement insert(db_.get(),
                           "INSERT INTO backups (id, created, size, type, base_id, full_id, compression, "
                           "description, env_type, source_eid, parent_eid, veid, name, title, hostname, "
                           "parent_env_title, config) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                           "?12, ?13, ?14, ?15, ?16, ?17)");
    const ContainerInfo& container = backup.container;
    insert.bind(1, backup.id);
    insert.bind(2, backup.created);
    // SQLite integers are signed; readRecord() casts back, so the size survives the round trip.
    insert.bind(3, static_cast<int64_t>(backup.size));
    insert.bind(4, static_cast<int64_t>(backup.type));
    if (backup.baseId.empty()) {
        insert.bindNull(5);
    } else {
        insert.bind(5, backup.baseId);
    }
    insert.bind(6, backup.fullId);
    insert.bind(7, static_cast<int64_t>(backup.compression));
    insert.bind(8, backup.description);
    insert.bind(9, container.envType);
    insert.bind(10, container.sourceEid);
    insert.bind(11, container.parentEid);
    insert.bind(12, container.veid);
    insert.bind(13, container.name);
    insert.bind(14, container.title);
    insert.bind(15, container.hostname);
    insert.bind(16, container.parentEnvTitle);
    insert.bind(17, container.config);
    return insert.run();
}

// Removes the one row and does not look for backups that build on it; dependents() lists those.
Status Catalogue::erase(const std::string& id) {
    SqliteStatement erase(db_.get(), "DELETE FROM backups WHERE id = ?1");
    erase.bind(1, id);
    return erase.run();
}

Status Catalogue::find(const std::string& id, BackupRecord* backup) {
    SqliteStatement query(db_.get(), std::string("SELECT ") + kColumns + " FROM backups b WHERE b.id = ?1");
    query.bind(1, id);
    std::vector<BackupRecord> found;
    Status status = readRecords(&query, &found);
    if (!status.ok()) return status;
    if (found.empty()) return Status::error(ErrorCode::kNotFound, "no backup with ID " + id);
    *backup = std::move(found.front());
    return Status();
}

Status Catalogue::contains(const std::string& id, bool* found) {
    SqliteStatement query(db_.get(), "SELECT 1 FROM backups WHERE id = ?1");
    query.bind(1, id);
    // Whether a row came is the whole answer; the selected 1 is not read.
    return query.step(found);
}

Status Catalogue::count(size_t* backups) {
    SqliteStatement query(db_.get(), "SELECT COUNT(*) FROM backups");
    bool row;
    Status status = query.step(&row);
    *backups = row ? static_cast<size_t>(query.integer(0)) : 0;
    return status;
}

std::string Catalogue::listSql(const ListQuery& query) {
    // WHERE 1 holds for each row and lets every condition added below begin with AND.
    std::string sql = std::string("SELECT ") + (query.withConfig ? kColumns : kColumnsWithoutConfig) +
                      " FROM backups b WHERE 1";
    if (!query.sourceEid.empty()) sql += " AND b.source_eid = ?1";
    if (!query.ids.empty()) {
        sql += " AND b.id IN (";
        // ?1 is kept for the source even when there is none, so two IDs give "?2, ?3". SQLite's
        // limit on parameter numbers bounds how many IDs a query can take.
        for (size_t i = 0; i < query.ids.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 2);
        sql += ")";
    }
    // The newest is chosen among all backups of a container, not among the listed IDs: if its
    // newest one is not listed, the container yields no row.
    if (query.latestOnly) {
        // backups_by_source holds a container's entries in just this order, so the newest is the
        // last of them and nothing needs sorting.
        auto newestOf = [](const char* sourceEid) {
            return std::string("(SELECT n.seq FROM backups n WHERE n.source_eid = ") + sourceEid +
                   " ORDER BY n.created DESC, n.seq DESC LIMIT 1)";
        };
        // A given container needs one lookup. Otherwise s walks the containers: with A, B and C it
        // yields A, B, C and then NULL, as nothing is greater than C; the NULL stops the recursion
        // and is filtered out at the end. In an empty table the first MIN is already NULL, so no
        // row results.
        if (!query.sourceEid.empty()) {
            sql += " AND b.seq = " + newestOf("?1");
        } else {
            // The containers come from the index one seek each, skipping from one container's entries to the
            // next, so that the cost follows the number of containers, not of backups.
            sql +=
                " AND b.seq IN (WITH RECURSIVE s(eid) AS (SELECT MIN(source_eid) FROM backups UNION ALL"
                " SELECT (SELECT MIN(m.source_eid) FROM backups m WHERE m.source_eid > s.eid) FROM s"
                " WHERE s.eid IS NOT NULL) SELECT " +
                newestOf("s.eid") + " FROM s WHERE s.eid IS NOT NULL)";
        }
    }
    return sql + " ORDER BY b.created, b.seq";
}

Status Catalogue::list(const ListQuery& query, const std::function<void(const BackupRecord&)>& visit) {
    SqliteStatement select(db_.get(), listSql(query));
    if (!query.sourceEid.empty()) select.bind(1, query.sourceEid);
    // Must match the numbers listSql() wrote: the first ID is ?2.
    for (size_t i = 0; i < query.ids.size(); ++i) select.bind(static_cast<int>(i + 2), query.ids[i]);
    // Refilled for each row, so visit must copy whatever it keeps after it returns.
    BackupRecord backup;
    for (;;) {
        bool row;
        Status status = select.step(&row);
        if (!status.ok() || !row) return status;
        readRecord(select, &backup);
        visit(backup);
    }
}

Status Catalogue::list(const ListQuery& query, std::vector<BackupRecord>* backups) {
    backups->clear();
    return list(query, [backups](const BackupRecord& backup) { backups->push_back(backup); });
}

Status Catalogue::latestChain(const std::string& sourceEid, std::vector<BackupRecord>* chain) {
    // The container's newest backup names the chain by its full_id, and the rows that share it
    // come back in time order. For a container without backups the subquery gives NULL, which
    // equals nothing, so the chain is empty and the status ok.
    SqliteStatement query(db_.get(), std::string("SELECT ") + kColumns +
                                         " FROM backups b WHERE b.full_id = (SELECT n.full_id FROM backups n"
                                         " WHERE n.source_eid = ?1 ORDER BY n.created DESC, n.seq DESC"
                                         " LIMIT 1) ORDER BY b.created, b.seq");
    query.bind(1, sourceEid);
    return readRecords(&query, chain);
}

Status Catalogue::dependents(const std::string& id, std::vector<std::string>* ids) {
    // For a full backup this finds its whole chain, by full_id; for another one only the backups
    // built directly on it. With F full, I1 on F, I2 on I1 and I3 on I2, F gives all three but I1
    // gives only I2. The last condition leaves out a full backup itself, whose full_id is its own
    // ID.
    SqliteStatement query(db_.get(),
                          "SELECT id FROM backups WHERE (base_id = ?1 OR full_id = ?1) AND id <> ?1"
                          " ORDER BY created, seq");
    query.bind(1, id);
    return readIds(&query, ids);
}

// Chains are compared by their full backups: if chains began at 100, 200 and 300 and keepId lies
// in the second, only backups of the first are listed. The kept chain is left out because its full
// backup is not older than itself. An unknown keepId gives an empty list, not an error.
Status Catalogue::olderChains(const std::string& sourceEid, const std::string& keepId,
                              std::vector<std::string>* ids) {
    // k is the backup to keep and kf its full one, b a candidate and f its full one; a candidate
    // whose full backup has no row drops out of the join. The newest come first, so a backup
    // created after its base is listed before it.
    SqliteStatement query(db_.get(),
                          "SELECT b.id FROM backups k JOIN backups kf ON kf.id = k.full_id,"
                          " backups b JOIN backups f ON f.id = b.full_id"
                          " WHERE k.id = ?2 AND b.source_eid = ?1"
                          " AND (f.created < kf.created OR (f.created = kf.created AND f.seq < kf.seq))"
                          " ORDER BY b.created DESC, b.seq DESC");
    query.bind(1, sourceEid);
    query.bind(2, keepId);
    return readIds(&query, ids);
}

}  // namespace store
