#ifndef STORE_SQLITE_DB_H_
#define STORE_SQLITE_DB_H_

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/status.h"

namespace store {

using base::Status;

// One connection to an SQLite database. Writers take the database's write lock at the start of their
// transaction and wait for it up to the busy timeout, so that several processes can share the file. Not
// thread-safe: its owner serialises use.
class SqliteDb {
public:
    // A read-only connection needs the database to exist.
    static Status open(const std::string& path, int busyTimeoutMs, std::unique_ptr<SqliteDb>* db,
                       bool readOnly = false);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs statements that take no parameters and return no rows (schema, pragmas).
    Status exec(const std::string& sql);
    // Runs `work` in one write transaction (BEGIN IMMEDIATE): committed when it returns success, rolled back
    // otherwise. The returned status is the work's failure or the commit's.
    Status transact(const std::function<Status()>& work);
    // The failure of the connection's last call, with what was being done.
    Status lastError(const std::string& what) const;
    // Whether the connection's last failure was a file that is no database or a damaged one.
    bool damaged() const;

    sqlite3* handle() const { return db_; }

private:
    SqliteDb(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

    sqlite3* db_;
    std::string path_;
};

// A prepared statement with parameters bound by position (from 1). A failed preparation is reported by
// the first step.
class SqliteStatement {
public:
    SqliteStatement(SqliteDb* db, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bind(int index, const std::string& text);
    void bind(int index, int64_t value);
    void bindNull(int index);
    // Advances to the next row: *row tells whether there is one.
    Status step(bool* row);
    // Runs a statement that returns no rows.
    Status run();

    std::string text(int column) const;  // NULL reads as empty
    // The same into `value`, reusing its buffer.
    void text(int column, std::string* value) const;
    int64_t integer(int column) const;

private:
    SqliteDb* db_;
    sqlite3_stmt* statement_ = nullptr;
    Status prepared_;
};

}  // namespace store

#endif  // STORE_SQLITE_DB_H_
