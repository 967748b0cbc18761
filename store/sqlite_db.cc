/*
 * Wraps an SQLite connection and its prepared statements so that failures come back as a Status
 * carrying SQLite's own message and the database path. A statement borrows its connection and
 * reads errors from it, so it must be destroyed first: sqlite3_close refuses to close while a
 * statement is unfinalized. Values are bound, then step() moves to a row before its columns are
 * read.
 */
#include "store/sqlite_db.h"

#include <utility>

namespace store {

using base::ErrorCode;

Status SqliteDb::open(const std::string& path, int busyTimeoutMs, std::unique_ptr<SqliteDb>* db,
                      bool readOnly) {
    sqlite3* handle = nullptr;
    // The owner serialises use: SQLite's own locking of the connection would only cost.
    int mode = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // A link in place of the file is refused, never followed.
    int rc =
        sqlite3_open_v2(path.c_str(), &handle, mode | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    // Owned before the result is checked, because a failed open can still leave a handle that
    // needs closing and that holds the error message.
    std::unique_ptr<SqliteDb> opened(new SqliteDb(handle, path));
    if (rc != SQLITE_OK) return opened->lastError("can't open");
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, busyTimeoutMs);
    *db = std::move(opened);
    return Status();
}

SqliteDb::~SqliteDb() { sqlite3_close(db_); }

Status SqliteDb::exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return lastError("can't update");
    return Status();
}

Status SqliteDb::transact(const std::function<Status()>& work) {
    Status status = exec("BEGIN IMMEDIATE");
    if (!status.ok()) return status;
    status = work();
    if (status.ok()) status = exec("COMMIT");
    // A failed COMMIT may leave the transaction open (for example while readers hold the file).
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return status;
}

Status SqliteDb::lastError(const std::string& what) const {
    const char* message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    return Status::error(ErrorCode::kFailed, what + " " + path_ + ": " + message);
}

bool SqliteDb::damaged() const {
    // The low byte is the primary code: SQLITE_CORRUPT_INDEX, 779 (11 + 3 * 256), becomes 11,
    // SQLITE_CORRUPT.
    int code = db_ ? sqlite3_errcode(db_) & 0xff : SQLITE_OK;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

SqliteStatement::SqliteStatement(SqliteDb* db, const std::string& sql) : db_(db) {
    // The error is saved now, since later calls on the connection overwrite it.
    if (sqlite3_prepare_v2(db->handle(), sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK)
        prepared_ = db->lastError("can't query");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may go before the step.
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }

void SqliteStatement::bindNull(int index) { sqlite3_bind_null(statement_, index); }

Status SqliteStatement::step(bool* row) {
    *row = false;
    if (!prepared_.ok()) return prepared_;
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        *row = true;
        return Status();
    }
    if (rc == SQLITE_DONE) return Status();
    return db_->lastError("can't query");
}

Status SqliteStatement::run() {
    bool row;
    return step(&row);
}

std::string SqliteStatement::text(int column) const {
    std::string value;
    text(column, &value);
    return value;
}

void SqliteStatement::text(int column, std::string* value) const {
    const unsigned char* bytes = sqlite3_column_text(statement_, column);
    if (!bytes) {
        value->clear();
        return;
    }
    // The length is asked for after the text, so it counts the UTF-8 bytes and keeps embedded
    // NULs.
    value->assign(reinterpret_cast<const char*>(bytes),
                  static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

// A NULL reads as 0.
int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

}  // namespace store
