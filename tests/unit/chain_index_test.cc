/*
 * Checks that a chain of backup indexes, where a backup stores just what changed since its base,
 * reads back as that backup's whole view. The fixture writes one index file per backup into a
 * temporary folder, and a locator turns a backup id into that file's path, so ChainIndexReader can
 * walk from a backup to its base. What the reader yields is flattened into text lines and compared
 * with hand-written lists or with a simple model. Bases may be written after the backups that name
 * them, but the files a successful open needs must be finished first.
 */
#include "store/chain_index.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/tree_path.h"
#include "temp_folder.h"

namespace store {
namespace {

using base::ErrorCode;
using base::Status;

// One backup's index as the archiver writes it: its own entries (by path, with a size to tell versions
// apart) and the paths of its base's view that are gone, in the order found.
struct Changes {
    // An empty baseId starts a chain; otherwise it names the index that these changes apply to.
    std::string id, baseId;
    // A negative size makes the entry a directory in write(), so -1 and -3 are two versions of a
    // folder, while 3 is a file.
    std::vector<std::pair<std::string, int64_t>> held;
    std::vector<std::string> deleted;
};

class ChainIndexTest : public ::testing::Test {
protected:
    // The ASSERT macros here leave just this helper, not the test that called it; a failed write
    // is recorded and the test goes on.
    void write(const Changes& changes) {
        std::unique_ptr<EntryIndexWriter> writer;
        // The scope is kChanges for the first backup of a chain too; having no base is what makes
        // its entries a whole view.
        ASSERT_TRUE(EntryIndexWriter::create(folder_ / changes.id, changes.id, changes.baseId,
                                             IndexScope::kChanges, &writer)
                        .ok());
        for (const auto& held : changes.held) {
            IndexEntry entry;
            entry.path = held.first;
            entry.kind = held.second < 0 ? EntryKind::kDirectory : EntryKind::kFile;
            entry.size = held.second;
            entry.holderId = changes.id;
            ASSERT_TRUE(writer->add(entry).ok()) << held.first;
        }
        for (const std::string& path : changes.deleted) ASSERT_TRUE(writer->addDeletion(path).ok());
        ASSERT_TRUE(writer->finish().ok());
    }

    // Gives a path for any id and reports success even if no such file exists, so a missing base
    // comes to light when the reader opens the file. The lambda holds the fixture's this pointer
    // and must not outlive the test.
    IndexLocator locator() {
        return [this](const std::string& id, std::string* path) {
            *path = folder_ / id;
            return Status();
        };
    }

    // The view as "path holder size" lines, in the reader's order.
    std::vector<std::string> view(ChainIndexReader* reader) {
        std::vector<std::string> lines;
        for (;;) {
            // A fresh entry and flag in each round keep values of the previous entry from leaking
            // into a line, and let a failed read that leaves the flag alone end the loop.
            IndexEntry entry;
            bool found = false;
            EXPECT_TRUE(reader->next(&entry, &found).ok());
            if (!found) return lines;
            lines.push_back(entry.path + " " + entry.holderId + " " + std::to_string(entry.size));
        }
    }

    TempFolder folder_;
};

TEST_F(ChainIndexTest, MergesAChainsChangesIntoEachBackupsWholeView) {
    // Tree order puts a folder's contents right after it: "a/y" comes before "a-b", although '-'
    // sorts before '/' as a byte.
    write({"B1", "", {{".", -1}, {"a", -1}, {"a/x", 1}, {"a/y", 1}, {"a-b", 1}, {"c", -1}, {"c/z", 1}}, {}});
    // A changed file, a new one, a folder gone with its contents, and one that vanished while archived.
    write({"B2", "B1", {{"a/x", 2}, {"a/xx", 2}}, {"c", "c/z", "a-b"}});
    // Made again in a later backup, and a folder replaced by a file.
    write({"B3", "B2", {{"a", 3}, {"c", -3}}, {"a/x", "a/xx", "a/y"}});
    // In B3, "a" is now a file of size 3 and its former contents are deleted. "c" is back as a
    // folder, yet "c/z" stays away: B2 deleted it, and B1's older entry must not show through
    // again.
    const std::map<std::string, std::vector<std::string>> views = {
        {"B1", {". B1 -1", "a B1 -1", "a/x B1 1", "a/y B1 1", "a-b B1 1", "c B1 -1", "c/z B1 1"}},
        {"B2", {". B1 -1", "a B1 -1", "a/x B2 2", "a/xx B2 2", "a/y B1 1"}},
        {"B3", {". B1 -1", "a B3 3", "c B3 -3"}},
    };
    for (const auto& expected : views) {
        std::unique_ptr<ChainIndexReader> reader;
        ASSERT_TRUE(ChainIndexReader::open(expected.first, locator(), &reader).ok());
        EXPECT_EQ(view(reader.get()), expected.second) << expected.first;

        // find and listFolder agree with the merged order, path by path and folder by folder.
        std::map<std::string, std::vector<std::string>> folders;
        std::set<std::string> present;
        for (const std::string& line : expected.second) {
            // Cutting at the first space works because no path in this test contains one.
            std::string path = line.substr(0, line.find(' '));
            present.insert(path);
            std::string parent, name;
            splitTreePath(path, &parent, &name);
            // The root has an empty parent, so it appears in no folder's list.
            if (!parent.empty()) folders[parent].push_back(line);
        }
        // These are all the paths found in any of the three views, so those a backup lacks are
        // asked for as well: "c/z" must not be found in B2.
        for (const char* path : {".", "a", "a/x", "a/xx", "a/y", "a-b", "c", "c/z"}) {
            IndexEntry entry;
            bool found = false;
            ASSERT_TRUE(reader->find(path, &entry, &found).ok());
            EXPECT_EQ(found, present.count(path) != 0) << expected.first << " " << path;
            std::vector<IndexEntry> listed;
            // Starting at 0 with a limit of -1 gives the whole folder. For a file or an absent
            // path the call must still succeed with an empty list, which is what folders[path]
            // creates for an unknown key.
            ASSERT_TRUE(reader->listFolder(path, 0, -1, &listed).ok());
            std::vector<std::string> lines;
            for (const IndexEntry& child : listed)
                lines.push_back(child.path + " " + child.holderId + " " + std::to_string(child.size));
            EXPECT_EQ(lines, folders[path]) << expected.first << " " << path;
        }
        std::vector<IndexEntry> window;
        // Skips one child and takes at most one. B2's "a" holds a/x, a/xx and a/y, so the window
        // is a/xx; in B3 "a" is a file and the window is empty.
        ASSERT_TRUE(reader->listFolder("a", 1, 1, &window).ok());
        std::vector<std::string> windowPaths;
        for (const IndexEntry& entry : window) windowPaths.push_back(entry.path);
        const std::map<std::string, std::vector<std::string>> windows = {
            {"B1", {"a/y"}}, {"B2", {"a/xx"}}, {"B3", {}}};
        EXPECT_EQ(windowPaths, windows.at(expected.first)) << expected.first;

        // The view written into one file reads the same, alone.
        std::set<std::string> holders;
        std::string path;
        ASSERT_TRUE(wholeViewFile(expected.first, locator(), folder_ / "view", &path, &holders).ok());
        // B1 has no base, so its own index already is the whole view and its path comes back. B2
        // and B3 share the "view" path, so B3's result must carry nothing over from B2's.
        EXPECT_EQ(path, expected.first == "B1" ? folder_ / "B1" : folder_ / "view");
        std::unique_ptr<ChainIndexReader> whole;
        ASSERT_TRUE(ChainIndexReader::open(expected.first, singleIndex(path), &whole).ok());
        EXPECT_EQ(view(whole.get()), expected.second) << expected.first;
        // Holders are the backups whose entries survive in the view, not all those in the chain:
        // for B3 they are B1 and B3, without B2. The two characters after the space are the id, as
        // in "a/x B2 2".
        std::set<std::string> expectedHolders;
        for (const std::string& line : expected.second)
            expectedHolders.insert(line.substr(line.find(' ') + 1, 2));
        EXPECT_EQ(holders, expectedHolders);
    }
}

TEST_F(ChainIndexTest, LongChainsOfRandomChangesMergeAsEachBackupAppliedInTurn) {
    // Chains of up to 12 backups over a small tree, each holding and deleting random paths (also ones its
    // base lacks, and one path both held and deleted by the same backup): the merged view must be the base's
    // view with the deletions applied, then the backup's own entries, at every step of every chain.
    const std::vector<std::string> universe = {".",   "a", "a/x", "a/x/1", "a/y", "a-b",
                                               "a.c", "b", "b/z", "b/z/q", "c",   "\xc3\xa9"};
    // The fixed seed, used with plain remainders instead of a library distribution, gives the same
    // chains on every run and platform, so a failing id can be reproduced.
    std::mt19937 random(7);
    for (int chain = 0; chain < 20; ++chain) {
        std::map<std::string, std::string> model;  // path -> "holder size"
        std::string base;
        const int length = 1 + static_cast<int>(random() % 12);
        for (int step = 0; step < length; ++step) {
            Changes changes;
            // The chain number in the id keeps the files of different chains apart in the one
            // folder.
            changes.id = "C" + std::to_string(chain) + "-" + std::to_string(step);
            changes.baseId = base;
            for (const std::string& path : universe) {
                // The first step holds every path. The size encodes where an entry came from: step
                // 2 of chain 3 writes 203. No size is negative, so all entries are files, even "."
                // and "a"; the merge is tested on paths alone.
                if (step == 0 || random() % 4 == 0) changes.held.push_back({path, step * 100 + chain});
                // A separate draw from the one above, so a path can land in both lists. The first
                // step has no base and deletes nothing.
                if (step > 0 && random() % 5 == 0) changes.deleted.push_back(path);
            }
            std::sort(changes.deleted.begin(), changes.deleted.end(),
                      [](const std::string& a, const std::string& b) { return compareTreePaths(a, b) < 0; });
            auto canonical = [](const std::pair<std::string, int64_t>& a,
                                const std::pair<std::string, int64_t>& b) {
                return compareTreePaths(a.first, b.first) < 0;
            };
            std::sort(changes.held.begin(), changes.held.end(), canonical);
            write(changes);
            // Deletions go first so that a path both deleted and held by this backup ends up
            // present, with the new entry.
            for (const std::string& path : changes.deleted) model.erase(path);
            for (const auto& held : changes.held)
                model[held.first] = changes.id + " " + std::to_string(held.second);
            base = changes.id;

            // The map iterates in byte order, which would put "a-b" before "a/x"; sorting again
            // gives the order the reader uses.
            std::vector<std::pair<std::string, std::string>> ordered(model.begin(), model.end());
            std::sort(ordered.begin(), ordered.end(),
                      [](const auto& a, const auto& b) { return compareTreePaths(a.first, b.first) < 0; });
            std::vector<std::string> expected;
            for (const auto& entry : ordered) expected.push_back(entry.first + " " + entry.second);
            std::unique_ptr<ChainIndexReader> reader;
            ASSERT_TRUE(ChainIndexReader::open(changes.id, locator(), &reader).ok());
            ASSERT_EQ(view(reader.get()), expected) << changes.id;
        }
    }
}

TEST_F(ChainIndexTest, AnIndexOfAnOlderFormatHoldsAWholeViewAndEndsTheChain) {
    // As format 2 wrote an incremental's index: every entry, each with its path twice over and its holder.
    const char* const script =
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE entries(seq INTEGER PRIMARY KEY, path TEXT NOT NULL, parent TEXT NOT NULL,"
        " name TEXT NOT NULL, kind TEXT NOT NULL, mode INTEGER NOT NULL, uid INTEGER NOT NULL,"
        " gid INTEGER NOT NULL, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL,"
        " inode INTEGER NOT NULL, nlink INTEGER NOT NULL, rdev INTEGER NOT NULL, link_target TEXT,"
        " hardlink TEXT, holder TEXT NOT NULL, digest TEXT);"
        "CREATE TABLE deletions(seq INTEGER PRIMARY KEY, path TEXT NOT NULL);"
        "CREATE INDEX entries_by_folder ON entries(parent, name);"
        "INSERT INTO meta VALUES('format', '2'), ('backup_id', 'B2'), ('base_id', 'B1');"
        "INSERT INTO entries VALUES(1, '.', '', '.', 'd', 493, 0, 0, -1, 5, 6, 7, 2, 0, NULL, NULL, 'B1', "
        "NULL);"
        "INSERT INTO entries VALUES(2, 'a', '.', 'a', 'f', 420, 0, 0, 2, 5, 6, 8, 1, 0, NULL, NULL, 'B2', "
        "'00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff');"
        "INSERT INTO deletions VALUES(1, 'gone');";
    sqlite3* db = nullptr;
    // The file is built with plain SQL, as EntryIndexWriter is not what lays out this older
    // schema.
    ASSERT_EQ(sqlite3_open((folder_ / "B2").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, script, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    // A newer backup on it holds only its changes; B1's index is gone and never needed.
    write({"B3", "B2", {{"b", 3}}, {}});
    std::unique_ptr<ChainIndexReader> reader;
    Status status = ChainIndexReader::open("B3", locator(), &reader);
    ASSERT_TRUE(status.ok()) << status.message();
    // The "." line shows that the holder is taken from the row, since B1's entry was read out of
    // B2's file. Following base_id to B1 would fail, because this test writes no such file.
    EXPECT_EQ(view(reader.get()), (std::vector<std::string>{". B1 -1", "a B2 2", "b B3 3"}));
    IndexEntry entry;
    bool found = false;
    ASSERT_TRUE(reader->find("a", &entry, &found).ok());
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.digest, "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
}

TEST_F(ChainIndexTest, RefusesAnIndexOfAnotherBackupAChainThatLoopsAndAMissingBase) {
    // B1 names B3 before B3 exists, which the writer accepts; the ring B3, B2, B1, B3 is for the
    // reader to detect.
    write({"B1", "B3", {{"a", 1}}, {}});
    write({"B2", "B1", {{"a", 2}}, {}});
    write({"B3", "B2", {{"a", 3}}, {}});
    std::unique_ptr<ChainIndexReader> reader;
    Status status = ChainIndexReader::open("B3", locator(), &reader);
    EXPECT_TRUE(status.is(ErrorCode::kFailed)) << status.message();
    EXPECT_NE(status.message().find("loop"), std::string::npos) << status.message();

    // The locator hands out B2's file for whatever id is asked, so the mismatch can be noticed
    // only from the id stored inside the file.
    status = ChainIndexReader::open("B9", singleIndex(folder_ / "B2"), &reader);
    EXPECT_EQ(status.message(), "the entry index " + folder_ / "B2" + " is not the index of backup B9");

    // B4 is never written. The locator still returns a path for it, and the absent file must
    // surface as kNotFound, unlike the loop's kFailed.
    write({"B5", "B4", {{"a", 5}}, {}});
    status = ChainIndexReader::open("B5", locator(), &reader);
    EXPECT_TRUE(status.is(ErrorCode::kNotFound)) << status.message();
}

}  // namespace
}  // namespace store
