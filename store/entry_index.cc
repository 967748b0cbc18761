/*
 * Stores a backup's entries and deleted paths in an SQLite file and reads them back.
 * EntryIndexWriter::create() makes the file, begins one transaction and prepares the statements
 * that the adding, paging and updating methods reuse; finish() builds the folder indexes, commits,
 * closes and syncs. EntryIndexReader::open() reads the meta table first and picks its queries by
 * the format found there. The two sides meet in columns(), bindMetadata() and readEntry(), whose
 * column orders must agree. Paths are split into folder and name when written, and SQL joins them
 * again when the current format is read.
 */
#include "store/entry_index.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/unique_fd.h"
#include "store/content_digest.h"
#include "store/tree_path.h"

namespace store {

using base::ErrorCode;
using base::Status;

// sqlite3_close() refuses with SQLITE_BUSY while a statement of the connection is not finalized,
// so a connection must be declared before its statements: C++ destroys members and locals in
// reverse order.
void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close(db); }
void SqliteCloser::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

namespace {

// The format create() writes. open() compares the stored value with these three and chooses tables
// and columns by it, so a change to the schema needs a new value here, or queries would run
// against tables they don't fit.
const char kFormat[] = "3";
// Whole views with each row's path twice over, still read from storages made before.
const char kFormatWithPaths[] = "2";
// columns() selects NULL in place of the digest for this one, which readEntry() turns into an
// empty string.
const char kFormatWithoutDigests[] = "1";

// `seq` is SQLite's rowid and add() leaves it out, so rows are numbered in the order they are
// added, and reading by `seq` gives that order back. `folder` refers to folders.id, which
// folderId() supplies. A path added twice gives two rows, as no constraint covers folder and name.
const char kSchema[] =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
    // holder is NULL for the index's own backup; digest is the 32 bytes of the SHA-256.
    "CREATE TABLE entries(seq INTEGER PRIMARY KEY, folder INTEGER NOT NULL, name TEXT NOT NULL,"
    " kind TEXT NOT NULL, mode INTEGER NOT NULL, uid INTEGER NOT NULL, gid INTEGER NOT NULL,"
    " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, inode INTEGER NOT NULL,"
    " nlink INTEGER NOT NULL, rdev INTEGER NOT NULL, link_target TEXT, hardlink TEXT, holder TEXT,"
    " digest BLOB);"
    "CREATE TABLE deletions(seq INTEGER PRIMARY KEY, folder INTEGER NOT NULL, name TEXT NOT NULL);";

// Built once the rows are in: one sort instead of an index update per row.
const char kFolderIndexes[] =
    "CREATE INDEX entries_by_folder ON entries(folder, name);"
    "CREATE INDEX deletions_by_folder ON deletions(folder, name);";

// An entry's path from its folder's and its name (the root's folder is "").
const char kEntryPath[] =
    "CASE f.path WHEN '' THEN e.name WHEN '.' THEN e.name ELSE f.path || '/' || e.name END";
// The same for a deletion: folder "etc" and name "hosts" give "etc/hosts", while folder "." and
// name "etc" give "etc", not "./etc".
const char kDeletionPath[] =
    "CASE f.path WHEN '' THEN d.name WHEN '.' THEN d.name ELSE f.path || '/' || d.name END";
// An inner join: a row whose folder ID is not in `folders` would vanish from the results.
// folderId() prevents that by inserting the folder before the row that refers to it.
const char kEntries[] = " FROM entries e JOIN folders f ON f.id = e.folder";

// The columns readEntry() expects, in its order, for each format.
std::string columns(const std::string& format) {
    // For format "3" this text uses the joined folders row, so the query must go on with kEntries;
    // the older formats have the path in the entry's own row.
    const std::string path = format == kFormat ? kEntryPath : "e.path";
    const std::string digest = format == kFormatWithoutDigests ? "NULL" : "e.digest";
    // readEntry() reads by position, from 0 (seq) to 15 (digest). A column put in the middle
    // shifts those after it, so both functions have to change together.
    return "e.seq, " + path +
           ", e.kind, e.mode, e.uid, e.gid, e.size, e.mtime_ns, e.ctime_ns, e.inode, e.nlink, e.rdev, "
           "e.link_target, e.hardlink, e.holder, " +
           digest;
}

// Orders texts as tree paths, for the deletions, which a backup may add out of order.
int collateTreePaths(void*, int aSize, const void* a, int bSize, const void* b) {
    // SQLite passes lengths and promises no terminating zero, so each text is built from its size.
    return compareTreePaths(std::string(static_cast<const char*>(a), static_cast<size_t>(aSize)),
                            std::string(static_cast<const char*>(b), static_cast<size_t>(bSize)));
}

// SQLITE_STATIC makes SQLite keep the pointer without a copy, so `text` must stay alive and
// unchanged until the statement has been stepped. An empty text is bound as an empty string, not
// as NULL, which the NOT NULL path column needs for the root's folder.
void bindText(sqlite3_stmt* statement, int column, const std::string& text) {
    sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// Empty texts are stored as NULL.
void bindOptionalText(sqlite3_stmt* statement, int column, const std::string& text) {
    if (text.empty()) {
        sqlite3_bind_null(statement, column);
    } else {
        bindText(statement, column, text);
    }
}

// NULL comes back as an empty string, the reverse of bindOptionalText(). The text is fetched
// before its size, because the fetch may convert the value and the size must be that of the
// result.
std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

// When digestBytes() gives nothing, the digest is stored as the text it came as, or as NULL if it
// is empty. readEntry() tells the forms apart by the column's type.
void bindDigest(sqlite3_stmt* statement, int column, const std::string& digest) {
    std::string bytes = digestBytes(digest);
    if (bytes.empty()) {
        bindOptionalText(statement, column, digest);
    } else {
        // SQLite copies the bytes here (SQLITE_TRANSIENT), as `bytes` is gone before the caller
        // steps the statement.
        sqlite3_bind_blob(statement, column, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    }
}

// Binds the metadata shared by an insert and an update, from column `first` on.
void bindMetadata(sqlite3_stmt* statement, int first, const IndexEntry& entry) {
    // Takes twelve parameters, `first` to `first` + 11. add() passes 4 and so fills 4 to 15,
    // leaving 16 for the holder; update() passes 1 and fills 1 to 12, leaving 13 for the row. The
    // SQL of both must list the columns in this order.
    sqlite3_bind_int64(statement, first, entry.mode);
    sqlite3_bind_int64(statement, first + 1, entry.uid);
    sqlite3_bind_int64(statement, first + 2, entry.gid);
    sqlite3_bind_int64(statement, first + 3, entry.size);
    sqlite3_bind_int64(statement, first + 4, entry.mtimeNs);
    sqlite3_bind_int64(statement, first + 5, entry.ctimeNs);
    // SQLite's integers are signed, so a value of 2^63 or more is stored as a negative number:
    // 2^64 - 1 becomes -1, and the cast in readEntry() gives the same bits back.
    sqlite3_bind_int64(statement, first + 6, static_cast<sqlite3_int64>(entry.inode));
    sqlite3_bind_int64(statement, first + 7, static_cast<sqlite3_int64>(entry.nlink));
    sqlite3_bind_int64(statement, first + 8, static_cast<sqlite3_int64>(entry.rdev));
    bindOptionalText(statement, first + 9, entry.linkTarget);
    bindOptionalText(statement, first + 10, entry.hardlink);
    bindDigest(statement, first + 11, entry.digest);
}

// A NULL holder is the index's own backup, `ownId`.
void readEntry(sqlite3_stmt* statement, const std::string& ownId, IndexEntry* entry) {
    entry->row = sqlite3_column_int64(statement, 0);
    entry->path = columnText(statement, 1);
    std::string kind = columnText(statement, 2);
    // Only the first character counts. An empty kind becomes '?', which is none of the EntryKind
    // constants.
    entry->kind = static_cast<EntryKind>(kind.empty() ? '?' : kind[0]);
    entry->mode = static_cast<uint32_t>(sqlite3_column_int64(statement, 3));
    entry->uid = static_cast<uint32_t>(sqlite3_column_int64(statement, 4));
    entry->gid = static_cast<uint32_t>(sqlite3_column_int64(statement, 5));
    entry->size = sqlite3_column_int64(statement, 6);
    entry->mtimeNs = sqlite3_column_int64(statement, 7);
    entry->ctimeNs = sqlite3_column_int64(statement, 8);
    entry->inode = static_cast<uint64_t>(sqlite3_column_int64(statement, 9));
    entry->nlink = static_cast<uint64_t>(sqlite3_column_int64(statement, 10));
    entry->rdev = static_cast<uint64_t>(sqlite3_column_int64(statement, 11));
    entry->linkTarget = columnText(statement, 12);
    entry->hardlink = columnText(statement, 13);
    entry->holderId = sqlite3_column_type(statement, 14) == SQLITE_NULL ? ownId : columnText(statement, 14);
    // A blob is turned back into hex digits. Text is taken as it stands, and NULL ends as an empty
    // digest.
    if (sqlite3_column_type(statement, 15) == SQLITE_BLOB) {
        entry->digest = digestHex(static_cast<const unsigned char*>(sqlite3_column_blob(statement, 15)),
                                  static_cast<size_t>(sqlite3_column_bytes(statement, 15)));
    } else {
        entry->digest = columnText(statement, 15);
    }
}

// Runs a statement that returns no rows and makes it ready for the next use (which binds every parameter
// again).
bool stepDone(sqlite3_stmt* statement) {
    // The result is kept before the reset, which has to follow a failed step too: SQLite refuses
    // new bindings on a statement that has been stepped and not reset.
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE;
}

// The persistent flag tells SQLite that the statement will be kept and run many times. On an error
// SQLite sets `raw` to null, so `statement` is left empty.
bool prepare(sqlite3* db, const std::string& sql, SqliteStatement* statement) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    statement->reset(raw);
    return rc == SQLITE_OK;
}

// SQLITE_OPEN_NOMUTEX leaves out the connection's own locking, so two threads must not use one
// connection at the same time.
Status openDb(const std::string& path, int flags, SqliteDb* db) {
    sqlite3* raw = nullptr;
    // A link in place of the file is refused, never followed.
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Taken over before the result is checked, because SQLite usually hands out a connection even
    // when the open fails, and that one must be closed too.
    db->reset(raw);
    // A collation belongs to the connection, not to the file, so it is registered at each open.
    // Without it the reader's deletions query, which names treepath, could not be prepared.
    if (rc == SQLITE_OK)
        rc = sqlite3_create_collation(raw, "treepath", SQLITE_UTF8, nullptr, collateTreePaths);
    if (rc == SQLITE_OK) return Status();
    // A file that is there but can't be opened, for want of permission for example, stays kFailed,
    // so that callers can tell it from a missing index.
    bool missing = rc == SQLITE_CANTOPEN && ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
    // Without a connection, as when memory ran out, there is no message to ask for and the text
    // comes from the result code alone.
    return Status::error(missing ? ErrorCode::kNotFound : ErrorCode::kFailed,
                         "can't open the entry index " + path + ": " +
                             (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
}

}  // namespace

EntryIndexWriter::EntryIndexWriter(std::string path, std::string backupId, IndexScope scope, SqliteDb db)
    : path_(std::move(path)), backupId_(std::move(backupId)), scope_(scope), db_(std::move(db)) {}

// `db_` stays set until finish() has closed the database, so an index given up before that leaves
// no file behind. The name is removed while the file is still open, which POSIX allows; the
// members are closed afterwards.
EntryIndexWriter::~EntryIndexWriter() {
    if (db_ != nullptr) ::unlink(path_.c_str());
}

// To be called before any other SQLite call on this connection, which could replace the message.
Status EntryIndexWriter::failure(const std::string& what) const {
    return Status::error(ErrorCode::kFailed,
                         "can't " + what + " the entry index " + path_ + ": " + sqlite3_errmsg(db_.get()));
}

Status EntryIndexWriter::create(const std::string& path, const std::string& backupId,
                                const std::string& baseId, IndexScope scope,
                                std::unique_ptr<EntryIndexWriter>* writer) {
    // O_EXCL below fails on an existing file, so an old one has to go first.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::systemError("can't replace " + path);
    // Made private before SQLite opens it, which would make it as the umask allows.
    base::UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The umask can take bits away from the mode passed to open(); fchmod() makes it exactly 0600.
    if (!made.valid() || ::fchmod(made.get(), 0600) != 0) return base::systemError("can't create " + path);
    SqliteDb db;
    Status status = openDb(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db);
    // No writer exists yet whose destructor would remove the file. Once `created` is made, an
    // early return drops it and the file goes with it.
    if (!status.ok()) {
        ::unlink(path.c_str());
        return status;
    }
    std::unique_ptr<EntryIndexWriter> created(new EntryIndexWriter(path, backupId, scope, std::move(db)));
    sqlite3* raw = created->db_.get();
    // A new file that counts only once finished needs no journal and no syncs until then.
    const std::string setup = std::string(
                                  "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA "
                                  "locking_mode=EXCLUSIVE; PRAGMA cache_size=-8192; BEGIN;") +
                              kSchema;
    if (sqlite3_exec(raw, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return created->failure("create");
    SqliteStatement meta;
    if (!prepare(raw, "INSERT INTO meta(key, value) VALUES(?1, ?2)", &meta))
        return created->failure("create");
    // Without a base the scope is stored as "view" even when kChanges was asked for: with nothing
    // to build on, the backup's own entries are its whole view.
    const std::pair<const char*, std::string> values[] = {
        {"format", kFormat},
        {"backup_id", backupId},
        {"base_id", baseId},
        {"scope", scope == IndexScope::kWholeView || baseId.empty() ? "view" : "changes"}};
    for (const auto& value : values) {
        sqlite3_bind_text(meta.get(), 1, value.first, -1, SQLITE_STATIC);
        bindText(meta.get(), 2, value.second);
        if (!stepDone(meta.get())) return created->failure("write");
    }
    // Pages start after the last `seq` seen, not at an offset, so rows removed between two calls
    // don't shift the next page.
    const std::string held = "SELECT " + columns(kFormat) + kEntries +
                             " WHERE e.seq > ?1 AND e.holder IS NULL ORDER BY e.seq LIMIT ?2";
    // These statements stay open for the writer's lifetime. One added here must also be reset in
    // finish(), or the close there fails.
    if (!prepare(raw, "SELECT id FROM folders WHERE path = ?1", &created->findFolder_) ||
        !prepare(raw, "INSERT INTO folders(path) VALUES(?1)", &created->insertFolder_) ||
        !prepare(raw,
                 "INSERT INTO entries(folder, name, kind, mode, uid, gid, size, mtime_ns, ctime_ns, "
                 "inode, nlink, rdev, link_target, hardlink, digest, holder) "
                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                 &created->insert_) ||
        !prepare(raw, "INSERT INTO deletions(folder, name) VALUES(?1, ?2)", &created->insertDeletion_) ||
        !prepare(raw, held, &created->selectHeld_) ||
        !prepare(raw,
                 "UPDATE entries SET mode = ?1, uid = ?2, gid = ?3, size = ?4, mtime_ns = ?5, ctime_ns = ?6, "
                 "inode = ?7, nlink = ?8, rdev = ?9, link_target = ?10, hardlink = ?11, digest = ?12 "
                 "WHERE seq = ?13",
                 &created->update_) ||
        !prepare(raw, "DELETE FROM entries WHERE seq = ?1", &created->delete_))
        return created->failure("create");
    *writer = std::move(created);
    return Status();
}

Status EntryIndexWriter::folderId(const std::string& path, int64_t* id) {
    // `lastFolder_` starts out empty, which is also the path of the root's folder, so the ID is
    // tested as well: without that, a first lookup of "" would return -1.
    if (lastFolderId_ >= 0 && path == lastFolder_) {
        *id = lastFolderId_;
        return Status();
    }
    bindText(findFolder_.get(), 1, path);
    int rc = sqlite3_step(findFolder_.get());
    if (rc == SQLITE_ROW) *id = sqlite3_column_int64(findFolder_.get(), 0);
    sqlite3_reset(findFolder_.get());
    // The folder is new: it is inserted, and its rowid, which is folders.id, is the result. It
    // must be read before another insert on this connection replaces it.
    if (rc == SQLITE_DONE) {
        bindText(insertFolder_.get(), 1, path);
        if (!stepDone(insertFolder_.get())) return failure("write");
        *id = sqlite3_last_insert_rowid(db_.get());
    } else if (rc != SQLITE_ROW) {
        return failure("read");
    }
    // Reached only with a known ID, so a failed lookup leaves the earlier pair, which still holds.
    lastFolder_ = path;
    lastFolderId_ = *id;
    return Status();
}

// For "etc/hosts" this finds or adds the folder "etc" and inserts a row named "hosts" with its ID.
// `entry.row` is ignored, as SQLite numbers the row. An entry of another backup is refused before
// anything is written when the index holds only changes.
Status EntryIndexWriter::add(const IndexEntry& entry) {
    const bool own = entry.holderId == backupId_;
    if (!own && scope_ == IndexScope::kChanges)
        return Status::error(ErrorCode::kInvalidArgument, "the entry index " + path_ + " of backup " +
                                                              backupId_ + " holds only its own entries");
    std::string parent, name;
    splitTreePath(entry.path, &parent, &name);
    int64_t folder = 0;
    Status status = folderId(parent, &folder);
    if (!status.ok()) return status;
    // Bound by pointer as a text of one character, so this local has to live until the step at the
    // end.
    const char kind = static_cast<char>(entry.kind);
    sqlite3_stmt* statement = insert_.get();
    sqlite3_bind_int64(statement, 1, folder);
    bindText(statement, 2, name);
    sqlite3_bind_text(statement, 3, &kind, 1, SQLITE_STATIC);
    bindMetadata(statement, 4, entry);
    // NULL stands for this backup, so its ID is not repeated in each row. It must be bound
    // explicitly: a reset keeps old bindings, and the holder of an earlier row would be stored
    // otherwise.
    if (own) {
        sqlite3_bind_null(statement, 16);
    } else {
        bindText(statement, 16, entry.holderId);
    }
    return stepDone(statement) ? Status() : failure("write");
}

// Deletions share the folders table with the entries, so a folder can be listed there without any
// entry under it.
Status EntryIndexWriter::addDeletion(const std::string& path) {
    std::string parent, name;
    splitTreePath(path, &parent, &name);
    int64_t folder = 0;
    Status status = folderId(parent, &folder);
    if (!status.ok()) return status;
    sqlite3_bind_int64(insertDeletion_.get(), 1, folder);
    bindText(insertDeletion_.get(), 2, name);
    return stepDone(insertDeletion_.get()) ? Status() : failure("write");
}

// Start with `after` 0, as rowids count from 1, then pass the last entry's `row`. With own rows 1,
// 2 and 5 and a limit of 2, the first call gives 1 and 2, and a call after 2 gives 5. An empty
// result means the end.
Status EntryIndexWriter::nextHeld(int64_t after, size_t limit, std::vector<IndexEntry>* entries) {
    entries->clear();
    sqlite3_stmt* statement = selectHeld_.get();
    sqlite3_bind_int64(statement, 1, after);
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(limit));
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        entries->emplace_back();
        readEntry(statement, backupId_, &entries->back());
    }
    sqlite3_reset(statement);
    return rc == SQLITE_DONE ? Status() : failure("read");
}

// `entry.row` must be set, as by nextHeld(). If no row has that number, nothing changes and the
// call still returns OK.
Status EntryIndexWriter::update(const IndexEntry& entry) {
    bindMetadata(update_.get(), 1, entry);
    sqlite3_bind_int64(update_.get(), 13, entry.row);
    return stepDone(update_.get()) ? Status() : failure("write");
}

// The other rows keep their numbers, so a caller can remove entries while paging through
// nextHeld().
Status EntryIndexWriter::remove(int64_t row) {
    sqlite3_bind_int64(delete_.get(), 1, row);
    return stepDone(delete_.get()) ? Status() : failure("write");
}

Status EntryIndexWriter::finish() {
    // sqlite3_exec() stops at the first error, so a failed index build is not followed by the
    // COMMIT.
    if (sqlite3_exec(db_.get(), (std::string(kFolderIndexes) + "COMMIT;").c_str(), nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        return failure("write");
    findFolder_.reset();
    insertFolder_.reset();
    insert_.reset();
    insertDeletion_.reset();
    selectHeld_.reset();
    update_.reset();
    delete_.reset();
    // Closed directly because the deleter would drop the result. On failure the connection stays
    // with `db_`, so failure() can read its message and the destructor removes the file.
    if (sqlite3_close(db_.get()) != SQLITE_OK) return failure("close");
    // The connection is already closed: release() keeps the deleter from closing it twice, and the
    // null `db_` tells the destructor to leave the file.
    db_.release();
    // With synchronous=OFF SQLite forced nothing to disk. fsync() acts on the file, not the
    // descriptor, so a new one covers what SQLite wrote.
    base::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) return base::systemError("can't sync " + path_);
    return Status();
}

EntryIndexReader::EntryIndexReader(std::string path, SqliteDb db)
    : path_(std::move(path)), db_(std::move(db)) {}

EntryIndexReader::~EntryIndexReader() = default;

Status EntryIndexReader::failure(const std::string& what) const {
    return Status::error(ErrorCode::kFailed,
                         "can't " + what + " the entry index " + path_ + ": " + sqlite3_errmsg(db_.get()));
}

Status EntryIndexReader::open(const std::string& path, std::unique_ptr<EntryIndexReader>* reader) {
    SqliteDb db;
    Status status = openDb(path, SQLITE_OPEN_READONLY, &db);
    if (!status.ok()) return status;
    std::unique_ptr<EntryIndexReader> opened(new EntryIndexReader(path, std::move(db)));
    sqlite3* raw = opened->db_.get();
    SqliteStatement meta;
    if (!prepare(raw, "SELECT key, value FROM meta", &meta)) return opened->failure("read");
    std::string format, scope;
    int rc;
    // Unknown keys are ignored. A missing format stays empty and is refused below.
    while ((rc = sqlite3_step(meta.get())) == SQLITE_ROW) {
        std::string key = columnText(meta.get(), 0);
        std::string value = columnText(meta.get(), 1);
        if (key == "format") format = value;
        if (key == "backup_id") opened->backupId_ = value;
        if (key == "base_id") opened->baseId_ = value;
        if (key == "scope") scope = value;
    }
    if (rc != SQLITE_DONE) return opened->failure("read");
    if (format != kFormat && format != kFormatWithPaths && format != kFormatWithoutDigests)
        return Status::error(ErrorCode::kFailed, "unknown format of the entry index " + path);
    const std::string select = "SELECT " + columns(format);
    bool ok;
    if (format == kFormat) {
        // Mirrors what create() stores: only "changes" together with a base makes a partial view.
        // The older formats skip this line and keep the default, true.
        opened->wholeView_ = scope != "changes" || opened->baseId_.empty();
        // The chain stops at the first statement that fails, so failure() reports that one's
        // error.
        ok =
            prepare(raw, select + kEntries + " ORDER BY e.seq", &opened->entries_) &&
            prepare(raw,
                    std::string("SELECT ") + kDeletionPath +
                        " FROM deletions d JOIN folders f ON f.id = d.folder ORDER BY " + kDeletionPath +
                        " COLLATE treepath",
                    &opened->deletions_) &&
            prepare(raw, select + kEntries + " WHERE f.path = ?1 AND e.name = ?2", &opened->find_) &&
            prepare(raw, select + kEntries + " WHERE f.path = ?1 ORDER BY e.name LIMIT ?3 OFFSET ?2",
                    &opened->folder_) &&
            prepare(raw,
                    "SELECT 1 FROM deletions d JOIN folders f ON f.id = d.folder WHERE f.path = ?1 AND "
                    "d.name = ?2",
                    &opened->deleted_) &&
            prepare(raw, "SELECT d.name FROM deletions d JOIN folders f ON f.id = d.folder WHERE f.path = ?1",
                    &opened->deletedIn_);
    } else {
        // The older tables hold parent, name and path in each row, so no join is needed.
        // `deleted_` and `deletedIn_` stay null, which the methods using them test for.
        ok = prepare(raw, select + " FROM entries e ORDER BY e.seq", &opened->entries_) &&
             prepare(raw, "SELECT path FROM deletions ORDER BY seq", &opened->deletions_) &&
             prepare(raw, select + " FROM entries e WHERE e.parent = ?1 AND e.name = ?2", &opened->find_) &&
             prepare(raw, select + " FROM entries e WHERE e.parent = ?1 ORDER BY e.name LIMIT ?3 OFFSET ?2",
                     &opened->folder_);
    }
    if (!ok) return opened->failure("read");
    *reader = std::move(opened);
    return Status();
}

// The statement is not reset between calls, since its position is the iteration. Callers should
// stop once `found` is false: a further step would start again at the first row. `entry` is
// unchanged when nothing is found.
Status EntryIndexReader::next(IndexEntry* entry, bool* found) {
    int rc = sqlite3_step(entries_.get());
    *found = rc == SQLITE_ROW;
    if (*found) readEntry(entries_.get(), backupId_, entry);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? Status() : failure("read");
}

Status EntryIndexReader::nextDeletion(std::string* path, bool* found) {
    int rc = sqlite3_step(deletions_.get());
    *found = rc == SQLITE_ROW;
    if (*found) *path = columnText(deletions_.get(), 0);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? Status() : failure("read");
}

// Has its own statement, so a lookup between two next() calls doesn't disturb their position. The
// row is read before the reset, which ends access to its columns.
Status EntryIndexReader::find(const std::string& path, IndexEntry* entry, bool* found) {
    std::string parent, name;
    splitTreePath(path, &parent, &name);
    bindText(find_.get(), 1, parent);
    bindText(find_.get(), 2, name);
    int rc = sqlite3_step(find_.get());
    *found = rc == SQLITE_ROW;
    if (*found) readEntry(find_.get(), backupId_, entry);
    sqlite3_reset(find_.get());
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? Status() : failure("read");
}

Status EntryIndexReader::listFolder(const std::string& path, int64_t first, int64_t count,
                                    std::vector<IndexEntry>* entries) {
    entries->clear();
    sqlite3_stmt* statement = folder_.get();
    bindText(statement, 1, path);
    // `first` rows are skipped: 2 with a count of 3 gives the third to the fifth. SQLite takes a
    // negative LIMIT as no limit.
    sqlite3_bind_int64(statement, 2, first);
    sqlite3_bind_int64(statement, 3, count);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        entries->emplace_back();
        readEntry(statement, backupId_, &entries->back());
    }
    sqlite3_reset(statement);
    return rc == SQLITE_DONE ? Status() : failure("read");
}

// Only the exact path is looked up: a row for "etc" gives no answer for "etc/hosts".
Status EntryIndexReader::deleted(const std::string& path, bool* found) {
    *found = false;
    if (deleted_ == nullptr) return Status();
    std::string parent, name;
    splitTreePath(path, &parent, &name);
    bindText(deleted_.get(), 1, parent);
    bindText(deleted_.get(), 2, name);
    int rc = sqlite3_step(deleted_.get());
    *found = rc == SQLITE_ROW;
    sqlite3_reset(deleted_.get());
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? Status() : failure("read");
}

// Gives bare names, not paths, and in no promised order, as the query has no ORDER BY.
Status EntryIndexReader::deletedIn(const std::string& path, std::vector<std::string>* names) {
    names->clear();
    if (deletedIn_ == nullptr) return Status();
    bindText(deletedIn_.get(), 1, path);
    int rc;
    while ((rc = sqlite3_step(deletedIn_.get())) == SQLITE_ROW)
        names->push_back(columnText(deletedIn_.get(), 0));
    sqlite3_reset(deletedIn_.get());
    return rc == SQLITE_DONE ? Status() : failure("read");
}

}  // namespace store
