/*
 * Exercises the SQLite index of a backup's entries, mostly by writing one with EntryIndexWriter
 * and reading it back with EntryIndexReader. Entries and deletions go in one at a time, finish()
 * completes the file, and a writer destroyed before that removes it. The reader then offers a walk
 * in order, lookup by path and folder listings, which are checked against what was put in. Two
 * scopes matter: a whole view may hold entries whose holder is the base backup, while an index of
 * changes accepts the backup's own only.
 */
#include "store/entry_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace store {
namespace {

using base::ErrorCode;

// Builds an entry whose numeric fields shift with the seed, so that mixed-up entries show in a
// comparison. Several values test the range of a column: a gid near the top of 32 bits, a size
// from 2^40 up, a time before 1970.
IndexEntry makeEntry(const std::string& path, EntryKind kind, const std::string& holder, int seed) {
    IndexEntry entry;
    entry.path = path;
    entry.kind = kind;
    entry.mode = 04755 - seed;
    entry.uid = 100000 + seed;
    entry.gid = 4294967294u - seed;
    entry.size = (int64_t{1} << 40) + seed;
    entry.mtimeNs = -1000000001 + seed;  // before the epoch
    entry.ctimeNs = 1700000000123456789 + seed;
    // Above INT64_MAX, though SQLite integers are signed 64-bit, so the index has to bring the
    // upper half back unchanged.
    entry.inode = UINT64_MAX - seed;
    entry.nlink = 2 + seed;
    entry.rdev = 0x10003 + seed;
    // The byte 0xe9 followed by a letter isn't UTF-8; link targets must survive as raw bytes.
    entry.linkTarget = kind == EntryKind::kSymlink ? "../t\xe9rget" : "";
    entry.hardlink = seed == 3 ? "a/first" : "";
    entry.holderId = holder;
    entry.digest = kind == EntryKind::kFile ? std::string(63, 'a') + std::to_string(seed % 10) : "";
    return entry;
}

// Compares field by field, so a failure names the field and, for most, the entry's path. A field
// added to IndexEntry has to be added here too, or its loss goes unnoticed.
void expectSame(const IndexEntry& a, const IndexEntry& b) {
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.kind, b.kind) << a.path;
    EXPECT_EQ(a.mode, b.mode) << a.path;
    EXPECT_EQ(a.uid, b.uid) << a.path;
    EXPECT_EQ(a.gid, b.gid) << a.path;
    EXPECT_EQ(a.size, b.size) << a.path;
    EXPECT_EQ(a.mtimeNs, b.mtimeNs) << a.path;
    EXPECT_EQ(a.ctimeNs, b.ctimeNs) << a.path;
    EXPECT_EQ(a.inode, b.inode) << a.path;
    EXPECT_EQ(a.nlink, b.nlink) << a.path;
    EXPECT_EQ(a.rdev, b.rdev) << a.path;
    EXPECT_EQ(a.linkTarget, b.linkTarget) << a.path;
    EXPECT_EQ(a.hardlink, b.hardlink) << a.path;
    EXPECT_EQ(a.holderId, b.holderId) << a.path;
    EXPECT_EQ(a.digest, b.digest) << a.path;
}

// Reads from the reader's current position to the end, which is an OK status with found false and
// not an error. EXPECT is used because ASSERT needs a function returning void.
std::vector<IndexEntry> readAll(EntryIndexReader* reader) {
    std::vector<IndexEntry> entries;
    for (;;) {
        // A fresh entry each time: a field that next() left unset would otherwise show the value
        // of the entry before.
        IndexEntry entry;
        bool found = false;
        EXPECT_TRUE(reader->next(&entry, &found).ok());
        if (!found) return entries;
        entries.push_back(entry);
    }
}

// Deletions are read separately from entries, so this works after readAll has run to the end.
std::vector<std::string> readDeletions(EntryIndexReader* reader) {
    std::vector<std::string> deletions;
    for (;;) {
        std::string path;
        bool found = false;
        EXPECT_TRUE(reader->nextDeletion(&path, &found).ok());
        if (!found) return deletions;
        deletions.push_back(path);
    }
}

class EntryIndexTest : public ::testing::Test {
protected:
    TempFolder folder_;
    // Initialised from folder_, so it has to be declared after it.
    const std::string path_ = folder_ / "index.db";
};

// Holders B1 and B2 are mixed, which a whole view allows. Entries are read back in the order they
// were added, with the contents of a before a-c although '-' sorts before '/' in plain bytes.
TEST_F(EntryIndexTest, KeepsEveryFieldInOrderWithDeletionsAndFindsByPath) {
    const std::vector<IndexEntry> entries = {
        makeEntry(".", EntryKind::kDirectory, "B2", 0),
        makeEntry("a", EntryKind::kDirectory, "B1", 1),
        makeEntry("a/first", EntryKind::kFile, "B2", 2),
        makeEntry("a/second", EntryKind::kFile, "B2", 3),
        makeEntry("a/l\xff\xfe", EntryKind::kSymlink, "B1", 4),  // not UTF-8
        makeEntry("a-c", EntryKind::kFifo, "B2", 5),
        makeEntry("dev", EntryKind::kCharDevice, "B2", 6),
        makeEntry("disk", EntryKind::kBlockDevice, "B2", 7),
    };
    std::unique_ptr<EntryIndexWriter> writer;
    ASSERT_TRUE(EntryIndexWriter::create(path_, "B2", "B1", IndexScope::kWholeView, &writer).ok());
    for (const IndexEntry& entry : entries) ASSERT_TRUE(writer->add(entry).ok());
    ASSERT_TRUE(writer->addDeletion("gone").ok());
    ASSERT_TRUE(writer->addDeletion("gone/too").ok());
    ASSERT_TRUE(writer->finish().ok());
    writer.reset();
    ASSERT_EQ(::access(path_.c_str(), F_OK), 0) << "a finished index stays";

    std::unique_ptr<EntryIndexReader> reader;
    ASSERT_TRUE(EntryIndexReader::open(path_, &reader).ok());
    EXPECT_EQ(reader->backupId(), "B2");
    EXPECT_EQ(reader->baseId(), "B1");
    EXPECT_TRUE(reader->wholeView());
    std::vector<IndexEntry> read = readAll(reader.get());
    ASSERT_EQ(read.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) expectSame(read[i], entries[i]);

    std::vector<std::string> deletions = readDeletions(reader.get());
    EXPECT_EQ(deletions, (std::vector<std::string>{"gone", "gone/too"}));

    for (const IndexEntry& wanted : entries) {
        IndexEntry found;
        bool exists = false;
        ASSERT_TRUE(reader->find(wanted.path, &found, &exists).ok());
        ASSERT_TRUE(exists) << wanted.path;
        expectSame(found, wanted);
    }
    // Near misses: a cut-off path, a bare name, a path below a file, and a path recorded only as
    // deleted. None is an error; exists starts as true so that find() has to clear it.
    for (const char* missing : {"a/firs", "first", "a/first/x", "gone"}) {
        IndexEntry found;
        bool exists = true;
        ASSERT_TRUE(reader->find(missing, &found, &exists).ok());
        EXPECT_FALSE(exists) << missing;
    }
}

TEST_F(EntryIndexTest, ListsOneFolderByNameInWindows) {
    // Canonical order puts "a" before "a-c" and "a/x" between them; a folder lists by name alone.
    const std::vector<std::string> paths = {".", "a", "a/x", "a/x/deep", "a-c", "b", "b/y", "\xc3\xa9"};
    std::unique_ptr<EntryIndexWriter> writer;
    ASSERT_TRUE(EntryIndexWriter::create(path_, "B1", "", IndexScope::kChanges, &writer).ok());
    for (size_t i = 0; i < paths.size(); ++i)
        ASSERT_TRUE(writer->add(makeEntry(paths[i], EntryKind::kDirectory, "B1", static_cast<int>(i))).ok());
    ASSERT_TRUE(writer->finish().ok());
    writer.reset();
    std::unique_ptr<EntryIndexReader> reader;
    ASSERT_TRUE(EntryIndexReader::open(path_, &reader).ok());

    struct Case {
        std::string folder;
        // first is how many children to skip, and a count of -1 means no limit. The root has four
        // children, so first 1 with count 2 gives a-c and b, and first 4 gives an empty list.
        int64_t first, count;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {".", 0, -1, {"a", "a-c", "b", "\xc3\xa9"}},
        {".", 1, 2, {"a-c", "b"}},
        {".", 3, -1, {"\xc3\xa9"}},
        {".", 4, -1, {}},
        {"a", 0, -1, {"a/x"}},
        {"a/x", 0, -1, {"a/x/deep"}},
        {"a/x/deep", 0, -1, {}},
        {"missing", 0, -1, {}},
    };
    for (const Case& c : cases) {
        std::vector<IndexEntry> listed;
        ASSERT_TRUE(reader->listFolder(c.folder, c.first, c.count, &listed).ok());
        std::vector<std::string> names;
        for (const IndexEntry& entry : listed) names.push_back(entry.path);
        EXPECT_EQ(names, c.expected) << c.folder << " from " << c.first;
    }
    std::vector<IndexEntry> listed;
    ASSERT_TRUE(reader->listFolder("b", 0, -1, &listed).ok());
    ASSERT_EQ(listed.size(), 1u);
    expectSame(listed[0], makeEntry("b/y", EntryKind::kDirectory, "B1", 6));
}

// Names run from f00000 to f00699: every third is held by OLD, the other 466 by NEW. nextHeld()
// hands out just NEW's, so the walk must see 466 entries, which take at least eight batches of up
// to 64.
TEST_F(EntryIndexTest, HandsOutItsOwnEntriesInBatchesForUpdateAndRemoval) {
    std::unique_ptr<EntryIndexWriter> writer;
    ASSERT_TRUE(EntryIndexWriter::create(path_, "NEW", "OLD", IndexScope::kWholeView, &writer).ok());
    const int count = 700;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        ASSERT_TRUE(writer->add(makeEntry(name, EntryKind::kFile, i % 3 == 0 ? "OLD" : "NEW", 0)).ok());
    }
    // Walk the own entries as the archiver does: batch after batch, changing each before the next query.
    int64_t after = 0;
    std::vector<std::string> seen;
    std::vector<IndexEntry> batch;
    for (;;) {
        ASSERT_TRUE(writer->nextHeld(after, 64, &batch).ok());
        if (batch.empty()) break;
        EXPECT_LE(batch.size(), 64u);
        for (IndexEntry& entry : batch) {
            EXPECT_GT(entry.row, after);
            // The row of the last entry handled is where the next query starts. That keeps the
            // walk moving forward although rows behind it have been removed or changed.
            after = entry.row;
            seen.push_back(entry.path);
            int number = std::stoi(entry.path.substr(1));
            if (number % 2 == 0) {
                ASSERT_TRUE(writer->remove(entry.row).ok());
            } else {
                entry.size = number;
                entry.hardlink = "h";
                entry.digest = std::string(64, 'f');
                ASSERT_TRUE(writer->update(entry).ok());
            }
        }
    }
    ASSERT_TRUE(writer->finish().ok());

    // own lists what the walk should have visited, including entries it removed. remaining is what
    // the finished index should hold: 4 is gone, 6 stays because OLD holds it, 7 stays in its
    // changed form.
    std::vector<std::string> own, remaining;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%05d", i);
        if (i % 3 != 0) own.push_back(name);
        if (i % 3 == 0 || i % 2 != 0) remaining.push_back(name);
    }
    EXPECT_EQ(seen, own);

    std::unique_ptr<EntryIndexReader> reader;
    ASSERT_TRUE(EntryIndexReader::open(path_, &reader).ok());
    std::vector<std::string> paths;
    for (const IndexEntry& entry : readAll(reader.get())) {
        paths.push_back(entry.path);
        int number = std::stoi(entry.path.substr(1));
        // NEW's entries with even numbers are gone, so each one left was updated; OLD's must keep
        // the size, link and digest they were added with.
        bool updated = entry.holderId == "NEW";
        EXPECT_EQ(entry.size, updated ? number : makeEntry("", EntryKind::kFile, "", 0).size) << entry.path;
        EXPECT_EQ(entry.hardlink, updated ? "h" : "") << entry.path;
        EXPECT_EQ(entry.digest,
                  updated ? std::string(64, 'f') : makeEntry("", EntryKind::kFile, "", 0).digest)
            << entry.path;
    }
    EXPECT_EQ(paths, remaining);
}

TEST_F(EntryIndexTest, AnIndexOfTheFormatBeforeDigestsReadsWithoutThem) {
    // As the first format wrote an index: no digest column.
    const char* const script =
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE entries(seq INTEGER PRIMARY KEY, path TEXT NOT NULL, parent TEXT NOT NULL,"
        " name TEXT NOT NULL, kind TEXT NOT NULL, mode INTEGER NOT NULL, uid INTEGER NOT NULL,"
        " gid INTEGER NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
        " inode INTEGER NOT NULL, nlink INTEGER NOT NULL, rdev INTEGER NOT NULL, link_target TEXT,"
        " hardlink TEXT, holder TEXT NOT NULL);"
        "CREATE TABLE deletions(seq INTEGER PRIMARY KEY, path TEXT NOT NULL);"
        "CREATE INDEX entries_by_folder ON entries(parent, name);"
        "INSERT INTO meta VALUES('format', '1'), ('backup_id', 'B2'), ('base_id', 'B1');"
        "INSERT INTO entries VALUES(1, '.', '', '.', 'd', 493, 0, 0, 0, 5, 6, 7, 2, 0, NULL, NULL, 'B1');"
        "INSERT INTO entries VALUES(2, 'etc', '.', 'etc', 'd', 493, 0, 0, 0, 5, 6, 8, 2, 0, NULL, NULL, "
        "'B1');"
        "INSERT INTO entries VALUES(3, 'etc/hosts', 'etc', 'hosts', 'f', 420, 1, 2, 10, 5, 6, 9, 1, 0, NULL,"
        " NULL, 'B2');"
        "INSERT INTO deletions VALUES(1, 'gone');";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, script, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    std::unique_ptr<EntryIndexReader> reader;
    base::Status status = EntryIndexReader::open(path_, &reader);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(reader->backupId(), "B2");
    std::vector<IndexEntry> read = readAll(reader.get());
    ASSERT_EQ(read.size(), 3u);
    // Mode 420 in the row is 0644 in octal. What is left unset here, such as the kind, both links
    // and the digest, keeps its default: NULL links and an absent digest column have to read the
    // same as those defaults.
    IndexEntry hosts;
    hosts.path = "etc/hosts";
    hosts.mode = 0644;
    hosts.uid = 1;
    hosts.gid = 2;
    hosts.size = 10;
    hosts.mtimeNs = 5;
    hosts.ctimeNs = 6;
    hosts.inode = 9;
    hosts.nlink = 1;
    hosts.holderId = "B2";
    expectSame(read[2], hosts);
    IndexEntry found;
    bool exists = false;
    ASSERT_TRUE(reader->find("etc/hosts", &found, &exists).ok());
    ASSERT_TRUE(exists);
    expectSame(found, hosts);
}

TEST_F(EntryIndexTest, ChangesSinceABaseHoldOnlyTheBackupsOwnEntries) {
    std::unique_ptr<EntryIndexWriter> writer;
    ASSERT_TRUE(EntryIndexWriter::create(path_, "B2", "B1", IndexScope::kChanges, &writer).ok());
    // Held by the base B1, so an index of changes refuses it. The writer stays usable: the next
    // add succeeds.
    EXPECT_TRUE(writer->add(makeEntry("a", EntryKind::kDirectory, "B1", 0)).is(ErrorCode::kInvalidArgument));
    ASSERT_TRUE(writer->add(makeEntry("a/x", EntryKind::kFile, "B2", 1)).ok());
    // A deletion found late (an entry that vanished while archived) still reads in canonical order.
    for (const char* path : {"a-b", "b/c", "a/y"}) ASSERT_TRUE(writer->addDeletion(path).ok());
    ASSERT_TRUE(writer->finish().ok());
    writer.reset();

    std::unique_ptr<EntryIndexReader> reader;
    ASSERT_TRUE(EntryIndexReader::open(path_, &reader).ok());
    EXPECT_FALSE(reader->wholeView());
    std::vector<IndexEntry> read = readAll(reader.get());
    ASSERT_EQ(read.size(), 1u);
    expectSame(read[0], makeEntry("a/x", EntryKind::kFile, "B2", 1));
    std::vector<std::string> deletions = readDeletions(reader.get());
    // Added as a-b, b/c, a/y, yet read with a/y first, because what lies below a comes before a-b.
    // Plain byte order would put a-b first.
    EXPECT_EQ(deletions, (std::vector<std::string>{"a/y", "a-b", "b/c"}));
    std::vector<std::string> names;
    ASSERT_TRUE(reader->deletedIn("a", &names).ok());
    EXPECT_EQ(names, std::vector<std::string>{"y"});
    const std::pair<const char*, bool> cases[] = {{"a/y", true}, {"b/c", true}, {"a/x", false}, {"b", false}};
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so deleted() has to set it. b isn't
        // deleted itself although something below it is.
        bool gone = !c.second;
        ASSERT_TRUE(reader->deleted(c.first, &gone).ok());
        EXPECT_EQ(gone, c.second) << c.first;
    }
}

TEST_F(EntryIndexTest, AnUnfinishedIndexIsRemovedAndOnlyIndexesOpen) {
    {
        std::unique_ptr<EntryIndexWriter> writer;
        ASSERT_TRUE(EntryIndexWriter::create(path_, "B1", "", IndexScope::kChanges, &writer).ok());
        ASSERT_TRUE(writer->add(makeEntry(".", EntryKind::kDirectory, "B1", 0)).ok());
    }
    EXPECT_NE(::access(path_.c_str(), F_OK), 0);

    std::unique_ptr<EntryIndexReader> reader;
    EXPECT_TRUE(EntryIndexReader::open(path_, &reader).is(ErrorCode::kNotFound));
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // open() runs.
    std::ofstream(path_) << "not a database";
    base::Status status = EntryIndexReader::open(path_, &reader);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find(path_), std::string::npos) << status.message();
}

}  // namespace
}  // namespace store
