#ifndef STORE_ENTRY_INDEX_H_
#define STORE_ENTRY_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// Closes an SQLite connection or finalizes a statement.
struct SqliteCloser {
    void operator()(sqlite3* db) const;
    void operator()(sqlite3_stmt* statement) const;
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteCloser>;

// What an entry is; the codes are the index's own, the letters `ls -l` shows.
enum class EntryKind : char {
    kFile = 'f',
    kDirectory = 'd',
    kSymlink = 'l',
    kCharDevice = 'c',
    kBlockDevice = 'b',
    kFifo = 'p',
};

// One entry of a backup's view of its tree, as its index records it.
struct IndexEntry {
    int64_t row = 0;   // the entry's place in the canonical order; set when read from an index
    std::string path;  // tree path ("etc/hosts"; the root is ".")
    EntryKind kind = EntryKind::kFile;
    uint32_t mode = 0;  // permission bits (07777)
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t size = 0;
    int64_t mtimeNs = 0;  // nanoseconds since the epoch
    int64_t ctimeNs = 0;
    uint64_t inode = 0;
    uint64_t nlink = 0;
    uint64_t rdev = 0;
    std::string linkTarget;  // a symlink's target
    std::string hardlink;    // in the holder's archive the entry is a hard link to this earlier path
    std::string holderId;    // the backup whose archive holds the entry (its data and metadata)
    // A regular file's contents as SHA-256 hex digits (store/content_digest.h), holes counted as zeros; for a
    // hard link, those of the file it links to. Empty for other kinds, and in indexes made before digests.
    std::string digest;
};

// What an index written now holds. A backup that builds on a base records only the entries its own archive
// holds and the paths of the base's view that are gone, so that its index costs in proportion to what
// changed; its whole view is the merge of its chain's indexes (store/chain_index.h). A whole view holds every
// entry, whoever holds it: a full backup's index, and a chain's view merged into one file for a transfer.
enum class IndexScope { kChanges, kWholeView };

// Writes a backup's entry index: an SQLite file with the backup's ID and base, entries in canonical order
// (browsable by folder through an index on folder and name; each folder's path stored once), and the paths
// of the base's view that are gone. Format "3"; "2" and "1" (still read) held the whole view, each row with
// its path twice over, and "1" lacked the files' digests. Everything happens in one transaction; the file
// counts only once finish() returned OK, and a writer dropped before that removes it. Used by one thread.
class EntryIndexWriter {
public:
    // Creates the index at `path`, replacing any file there. `baseId` is empty for a full backup.
    static base::Status create(const std::string& path, const std::string& backupId,
                               const std::string& baseId, IndexScope scope,
                               std::unique_ptr<EntryIndexWriter>* writer);
    ~EntryIndexWriter();
    EntryIndexWriter(const EntryIndexWriter&) = delete;
    EntryIndexWriter& operator=(const EntryIndexWriter&) = delete;

    // Appends an entry; entries come in canonical order. With kChanges only the backup's own.
    base::Status add(const IndexEntry& entry);
    base::Status addDeletion(const std::string& path);

    // Up to `limit` entries that this backup holds, after row `after`, in order.
    base::Status nextHeld(int64_t after, size_t limit, std::vector<IndexEntry>* entries);
    // Replaces an added entry's metadata and digest (not its path or holder).
    base::Status update(const IndexEntry& entry);
    base::Status remove(int64_t row);

    // Commits, closes and syncs the file.
    base::Status finish();

private:
    EntryIndexWriter(std::string path, std::string backupId, IndexScope scope, SqliteDb db);
    base::Status failure(const std::string& what) const;
    // The ID of the folder `path` in the folders table, added when new.
    base::Status folderId(const std::string& path, int64_t* id);

    std::string path_;
    std::string backupId_;
    IndexScope scope_;
    SqliteDb db_;  // reset once finished
    SqliteStatement findFolder_;
    SqliteStatement insertFolder_;
    std::string lastFolder_;  // the folder of the last row, with its ID: siblings come in runs
    int64_t lastFolderId_ = -1;
    SqliteStatement insert_;
    SqliteStatement insertDeletion_;
    SqliteStatement selectHeld_;
    SqliteStatement update_;
    SqliteStatement delete_;
};

// Reads one entry index, of format "3", "2" or "1" (whose entries have no digest). For a backup with a base
// whose index holds only its changes, next() gives only what its archive holds: store/chain_index.h gives
// the whole view. Used by one thread.
class EntryIndexReader {
public:
    static base::Status open(const std::string& path, std::unique_ptr<EntryIndexReader>* reader);
    ~EntryIndexReader();
    EntryIndexReader(const EntryIndexReader&) = delete;
    EntryIndexReader& operator=(const EntryIndexReader&) = delete;

    const std::string& backupId() const { return backupId_; }
    const std::string& baseId() const { return baseId_; }
    // Whether the index holds the backup's whole view, not only its changes since its base.
    bool wholeView() const { return wholeView_; }

    // The entries in canonical order, one per call; `found` turns false after the last.
    base::Status next(IndexEntry* entry, bool* found);
    // The paths of the base's view that this backup's view lacks, one per call.
    base::Status nextDeletion(std::string* path, bool* found);
    base::Status find(const std::string& path, IndexEntry* entry, bool* found);
    // The entries directly inside the folder `path`, in name order (bytewise): `count` of them (negative:
    // all) from the `first`. Reads only those rows, through the index on parent and name.
    base::Status listFolder(const std::string& path, int64_t first, int64_t count,
                            std::vector<IndexEntry>* entries);
    // Whether `path` is among the paths of the base's view that are gone.
    base::Status deleted(const std::string& path, bool* found);
    // The names of the entries of the base's folder `path` that are gone.
    base::Status deletedIn(const std::string& path, std::vector<std::string>* names);

private:
    EntryIndexReader(std::string path, SqliteDb db);
    base::Status failure(const std::string& what) const;

    std::string path_;
    SqliteDb db_;
    SqliteStatement entries_;
    SqliteStatement deletions_;
    SqliteStatement find_;
    SqliteStatement folder_;
    SqliteStatement deleted_;    // format 3 only: the older ones are whole views, never merged
    SqliteStatement deletedIn_;  // format 3 only
    std::string backupId_;
    std::string baseId_;
    bool wholeView_ = true;
};

}  // namespace store

#endif  // STORE_ENTRY_INDEX_H_
