/*
 * Drives a backup storage through its public calls and compares three things: what the calls
 * return, what the catalogue lists and which folders lie on disk. Backups are planned, begun as
 * pending folders, written and committed, and the tests then look at the chains they form, at
 * removal and at listing. Some tests damage the storage by hand, editing the SQLite catalogue or
 * the folders; where the catalogue is edited, the storage is closed first and reopened to see how
 * it copes. Others put a second storage object, a killed process or several threads on the same
 * folder.
 */
#include "store/storage.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "storage_fixture.h"

namespace store {
namespace {

TEST_F(StorageTest, CommitsChainsAndFindsThem) {
    int64_t before = std::time(nullptr);
    // An incremental is asked for, but with no earlier backup of the container the result is a
    // full one, with no base and itself as fullId.
    BackupRecord full = backUp("a", BackupType::kIncremental);  // nothing to build on yet
    BackupRecord inc1 = backUp("a", BackupType::kIncremental);
    BackupRecord inc2 = backUp("a", BackupType::kIncremental);  // likely the same second: commit order counts
    // The 0 is the compression: it is found again in the record below and makes the archive
    // archive.tar instead of archive.tar.zst.
    BackupRecord diff = backUp("a", BackupType::kDifferential, 0);

    EXPECT_EQ(full.type, BackupType::kFull);
    EXPECT_EQ(full.baseId, "");
    EXPECT_EQ(full.fullId, full.id);
    EXPECT_EQ(inc1.type, BackupType::kIncremental);
    EXPECT_EQ(inc1.baseId, full.id);
    EXPECT_EQ(inc2.baseId, inc1.id);
    EXPECT_EQ(inc2.fullId, full.id);
    EXPECT_EQ(diff.type, BackupType::kDifferential);
    // A differential builds on the full backup even though inc2 is newer; an incremental builds on
    // the newest.
    EXPECT_EQ(diff.baseId, full.id);
    EXPECT_EQ(diff.fullId, full.id);

    // Listed in the order of commit, which holds even where two backups share the same second.
    EXPECT_EQ(listIds(), (std::vector<std::string>{full.id, inc1.id, inc2.id, diff.id}));
    BackupRecord found;
    ASSERT_TRUE(storage_->find(diff.id, &found).ok());
    EXPECT_EQ(found.compression, 0);
    EXPECT_EQ(found.size, ("archive of " + diff.id).size());
    EXPECT_GE(found.created, before);
    EXPECT_LE(found.created, std::time(nullptr));
    EXPECT_EQ(found.description, "made by a test");
    EXPECT_EQ(found.container.veid, "1a");
    EXPECT_EQ(storage_->archivePath(found), data_ + "/" + diff.id + "/archive.tar");
    EXPECT_EQ(storage_->archivePath(full), data_ + "/" + full.id + "/archive.tar.zst");
    EXPECT_EQ(storage_->indexPath(full.id), data_ + "/" + full.id + "/index.db");
    EXPECT_TRUE(fs::exists(storage_->archivePath(found)));
    EXPECT_TRUE(fs::exists(storage_->indexPath(diff.id)));
    // Only the permission bits are compared. The data folder and each backup's folder are open to
    // their owner alone (0700), as archives hold the files of a container.
    EXPECT_EQ(fs::status(data_).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(data_ + "/" + full.id).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(storage_->find("20261213T211500Z-3f9a1c2e", &found).is(ErrorCode::kNotFound));

    // A chain of the other container is its own.
    EXPECT_EQ(backUp("b", BackupType::kIncremental).type, BackupType::kFull);
}

TEST_F(StorageTest, ChainsRunFromTheFullBackupToTheOneAsked) {
    BackupRecord full = backUp("a", BackupType::kFull);
    BackupRecord inc1 = backUp("a", BackupType::kIncremental);
    BackupRecord other = backUp("b", BackupType::kFull);
    BackupRecord inc2 = backUp("a", BackupType::kIncremental);
    BackupRecord diff = backUp("a", BackupType::kDifferential);
    // The differential's chain leaves out both incrementals, and the backup of the other
    // container, made in between, appears in no chain but its own.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {full.id, {full.id}},
        {inc2.id, {full.id, inc1.id, inc2.id}},
        {diff.id, {full.id, diff.id}},
        {other.id, {other.id}},
    };
    for (const auto& c : cases) {
        std::vector<BackupRecord> chain;
        Status status = storage_->chain(c.first, &chain);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(idsOf(chain), c.second) << c.first;
    }
    std::vector<BackupRecord> chain;
    EXPECT_TRUE(storage_->chain("20261213T211500Z-3f9a1c2e", &chain).is(ErrorCode::kNotFound));

    // A link lost from the catalogue and the storage (removed by hand) is named.
    storage_.reset();
    // The folder goes as well as the record below, so reopening finds neither of them to go by.
    fs::remove_all(data_ + "/" + inc1.id);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ + "/catalogue.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("DELETE FROM backups WHERE id = '" + inc1.id + "'").c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    reopen();
    Status status = storage_->chain(inc2.id, &chain);
    EXPECT_TRUE(status.is(ErrorCode::kNotFound));
    // The error names the missing link and the backup that needs it, not just the ID that was
    // asked for.
    EXPECT_EQ(status.message(), "backup " + inc1.id + ", which backup " + inc2.id + " builds on, is missing");
}

TEST_F(StorageTest, CatalogueIdsThatAreNoFolderNameLeadNowhere) {
    // A catalogue edited by hand (or by another node) names a folder outside the storage; the folders that
    // would make the path resolve are there too. Removing, finding or restoring such a record must not touch
    // it.
    const std::string victim = fs::path(folder_).parent_path().string() + "/victim";
    fs::create_directories(victim);
    writeFile(victim + "/precious", "keep");
    // A path with ".." resolves only if the folders before it exist. With x and .trash-x in place,
    // both the plain name and the one a removal would rename to lead to the victim.
    fs::create_directories(data_ + "/x");
    fs::create_directories(data_ + "/.trash-x");
    BackupRecord kept = backUp("a", BackupType::kFull);
    // Joined to the data folder this climbs out: x and the first ".." cancel out, the second
    // leaves the data folder, the third leaves the storage folder, and victim lies beside it.
    const std::string hostile = "x/../../../victim";
    storage_.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder_ + "/catalogue.db").c_str(), &db), SQLITE_OK);
    // The record claims to be a full backup of container "a" created at time 1, so it is a chain
    // of its own, older than the others, and removeOlderChains() comes across it.
    const std::string insert =
        "INSERT INTO backups (id, created, size, type, base_id, full_id, compression, description, env_type,"
        " source_eid, parent_eid, veid, name, title, hostname, parent_env_title, config) VALUES"
        " ('" +
        hostile + "', 1, 0, 0, NULL, '" + hostile + "', 1, '', 'calvento', 'a', '', '', '', '', '', '', '')";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    reopen();
    const std::string refusal =
        "the backup catalogue is damaged: the backup ID \"" + hostile + "\" can't name a folder";
    Status status = storage_->remove(hostile);
    // The whole message is compared, so a mere "not found" or a failed file operation doesn't pass
    // for the refusal.
    EXPECT_EQ(status.message(), refusal);
    BackupRecord found;
    EXPECT_EQ(storage_->find(hostile, &found).message(), refusal);
    std::vector<BackupRecord> chain;
    EXPECT_EQ(storage_->chain(hostile, &chain).message(), refusal);
    std::vector<std::string> removed;
    // Gives container "a" a newest chain to keep, which makes both the first backup and the
    // planted record candidates for removal.
    BackupRecord newer = backUp("a", BackupType::kFull);
    // One bad ID refuses the whole call. The first backup, which could have been removed, has to
    // stay too.
    EXPECT_EQ(storage_->removeOlderChains("a", newer.id, &removed).message(), refusal);
    EXPECT_TRUE(fs::exists(victim + "/precious"));
    // The catalogue is as it was: the refusals removed nothing.
    EXPECT_EQ(listIds().size(), 3u);
    EXPECT_TRUE(fs::exists(data_ + "/" + kept.id));
}

TEST_F(StorageTest, RemovesOnlyWhatNothingNeeds) {
    BackupRecord full = backUp("a", BackupType::kFull);
    BackupRecord inc = backUp("a", BackupType::kIncremental);
    // Both the incremental and the differential have the full backup as their base, so either of
    // them alone is enough to keep it.
    BackupRecord diff = backUp("a", BackupType::kDifferential);

    Status status = storage_->remove(full.id);
    EXPECT_TRUE(status.is(ErrorCode::kInvalidArgument));
    // Everything that builds on the backup is named, in the order of commit. With a single one
    // left, the wording below changes to the singular.
    EXPECT_EQ(status.message(),
              "backup " + full.id + " can't be removed: backups " + inc.id + ", " + diff.id + " build on it");
    EXPECT_EQ(listIds().size(), 3u);
    EXPECT_TRUE(fs::exists(data_ + "/" + full.id));

    ASSERT_TRUE(storage_->remove(diff.id).ok());
    status = storage_->remove(full.id);
    EXPECT_EQ(status.message(),
              "backup " + full.id + " can't be removed: backup " + inc.id + " builds on it");
    // Once nothing builds on it the full backup can go, so a chain is taken apart from its end.
    ASSERT_TRUE(storage_->remove(inc.id).ok());
    ASSERT_TRUE(storage_->remove(full.id).ok());
    EXPECT_TRUE(listIds().empty());
    // Nothing may stay behind in the data folder, not even a renamed folder on its way out.
    EXPECT_TRUE(namesIn(data_).empty());
    EXPECT_TRUE(storage_->remove(full.id).is(ErrorCode::kNotFound));

    // A record whose data was deleted by hand stays listed until removed, and then goes cleanly.
    BackupRecord lost = backUp("a", BackupType::kFull);
    fs::remove_all(data_ + "/" + lost.id);
    // Reopening must not drop the record because its folder is missing; the backup stays visible
    // until somebody removes it.
    reopen();
    EXPECT_EQ(listIds(), std::vector<std::string>{lost.id});
    EXPECT_TRUE(storage_->remove(lost.id).ok());
    EXPECT_TRUE(listIds().empty());
}

TEST_F(StorageTest, RemovesOlderChainsWhole) {
    BackupRecord f1 = backUp("a", BackupType::kFull);
    BackupRecord i1 = backUp("a", BackupType::kIncremental);
    BackupRecord d1 = backUp("a", BackupType::kDifferential);
    BackupRecord other = backUp("b", BackupType::kFull);
    BackupRecord f2 = backUp("a", BackupType::kFull);
    BackupRecord i2 = backUp("a", BackupType::kIncremental);

    std::vector<std::string> removed;
    // The ID has to belong to the container named: i2 is a backup of "a", so asking for "b" is an
    // invalid argument and removes nothing.
    EXPECT_TRUE(storage_->removeOlderChains("b", i2.id, &removed).is(ErrorCode::kInvalidArgument));
    ASSERT_TRUE(storage_->removeOlderChains("a", i2.id, &removed).ok());
    // Dependents go before what they build on, the newest first, so a removal cut short never
    // leaves a backup without its base.
    EXPECT_EQ(removed, (std::vector<std::string>{d1.id, i1.id, f1.id}));
    EXPECT_EQ(listIds(), (std::vector<std::string>{other.id, f2.id, i2.id}));
    EXPECT_EQ(namesIn(data_), (std::set<std::string>{other.id, f2.id, i2.id}));

    // f2 and i2 belong to the same chain, so either ID keeps the same backups. The vector still
    // holds three IDs from the call before and must come back empty.
    ASSERT_TRUE(storage_->removeOlderChains("a", f2.id, &removed).ok());
    EXPECT_TRUE(removed.empty());
}

TEST_F(StorageTest, ListsTheLatestOfEachContainer) {
    BackupRecord a1 = backUp("a", BackupType::kFull);
    BackupRecord b1 = backUp("b", BackupType::kFull);
    BackupRecord a2 = backUp("a", BackupType::kIncremental);
    BackupRecord c1 = backUp("c", BackupType::kFull);

    // The query gives a container, a set of IDs and whether only the latest is wanted. a2 stands
    // in for a1 here, and the result is in commit order, not sorted by container.
    EXPECT_EQ(listIds({"", {}, true}), (std::vector<std::string>{b1.id, a2.id, c1.id}));
    EXPECT_EQ(listIds({"a", {}, true}), std::vector<std::string>{a2.id});
    EXPECT_EQ(listIds({"a", {}, false}), (std::vector<std::string>{a1.id, a2.id}));
    // The IDs select but don't order: asked for c1 and a1, the list still gives a1 first.
    EXPECT_EQ(listIds({"", {c1.id, a1.id}, false}), (std::vector<std::string>{a1.id, c1.id}));
    // An unknown container gives an empty list, not an error.
    EXPECT_TRUE(listIds({"nobody", {}, true}).empty());
}

TEST_F(StorageTest, UncommittedBackupsLeaveNothing) {
    BackupPlan plan;
    std::unique_ptr<PendingBackup> pending;
    ASSERT_TRUE(storage_->begin(plan, 1, &pending).ok());
    writeArchive(pending.get(), "partial");
    EXPECT_EQ(namesIn(data_), std::set<std::string>{".pending-" + pending->id()});
    // Dropping a pending backup that wasn't committed is what removes its folder.
    pending.reset();
    EXPECT_TRUE(namesIn(data_).empty());

    // A base removed while its dependent was written: the dependent fails to commit, and lists nothing.
    BackupRecord full = backUp("a", BackupType::kFull);
    // The plan picks the full backup as the base. It is made before the removal, so commit() has
    // to look at the base again and not trust the plan.
    ASSERT_TRUE(
        storage_->plan("a", ChainRules{BackupType::kIncremental, {}, {}}, std::time(nullptr), &plan).ok());
    ASSERT_TRUE(storage_->begin(plan, 1, &pending).ok());
    writeArchive(pending.get(), "changes");
    writeFile(pending->indexPath(), "index");
    // The removal is allowed although a backup is being written on top: the pending one isn't in
    // the catalogue yet and so doesn't count as a dependent.
    ASSERT_TRUE(storage_->remove(full.id).ok());
    BackupRecord record;
    Status status = pending->commit(&record);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find(full.id), std::string::npos) << status.message();
    pending.reset();
    EXPECT_TRUE(listIds().empty());
    EXPECT_TRUE(namesIn(data_).empty());
}

TEST_F(StorageTest, OpenClearsWhatADeadProcessLeft) {
    BackupRecord kept = backUp("a", BackupType::kFull);
    // A full backup too, so it depends on nothing; being the newest of "a", it is the base
    // expected at the end.
    BackupRecord halfRemoved = backUp("a", BackupType::kFull);

    // A live writer in another storage object, and something that is none of ours.
    std::unique_ptr<Storage> other;
    // A second storage object on the same folder, whose pending backup must survive when the first
    // one is reopened.
    ASSERT_TRUE(Storage::open(folder_, &other).ok());
    std::unique_ptr<PendingBackup> live;
    ASSERT_TRUE(other->begin(BackupPlan(), 1, &live).ok());
    writeArchive(live.get(), "in progress");
    writeFile(live->indexPath(), "index");
    writeFile(data_ + "/notes.txt", "mine");

    // A writer killed mid-archive.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<Storage> storage;
        std::unique_ptr<PendingBackup> pending;
        if (Storage::open(folder_, &storage).ok() && storage->begin(BackupPlan(), 1, &pending).ok())
            writeArchive(pending.get(), "partial");
        ::kill(::getpid(), SIGKILL);
    }
    int wstatus;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    // The child kills itself so that no destructor runs and its pending folder is left behind.
    // This makes sure that it ended by the signal.
    ASSERT_TRUE(WIFSIGNALED(wstatus));

    // Data without a record nor a manifest: nothing says what it is, so it is set aside, not deleted.
    std::string orphan = "20200101T000000Z-0badc0de";
    fs::create_directory(data_ + "/" + orphan);
    writeFile(data_ + "/" + orphan + "/archive.tar.zst", "orphan");
    // A removal cut short before its record went, and one cut short after.
    fs::rename(data_ + "/" + halfRemoved.id, data_ + "/.trash-" + halfRemoved.id);
    fs::create_directory(data_ + "/.trash-20200101T000000Z-00000001");

    // The seven are the kept backup, the two trash folders, the two pending folders, the orphan
    // and notes.txt.
    ASSERT_EQ(namesIn(data_).size(), 7u);
    reopen();
    // Four stay. The half-removed backup gets its name back because its record still exists, while
    // the trash without a record and the dead writer's folder are deleted, and the orphan moves to
    // quarantine.
    EXPECT_EQ(namesIn(data_),
              (std::set<std::string>{kept.id, halfRemoved.id, ".pending-" + live->id(), "notes.txt"}));
    EXPECT_EQ(listIds(), (std::vector<std::string>{kept.id, halfRemoved.id}));
    EXPECT_TRUE(fs::exists(storage_->archivePath(halfRemoved)));
    EXPECT_TRUE(fs::exists(folder_ + "/quarantine/" + orphan + "/archive.tar.zst"));

    BackupRecord record;
    // Committed under another container, so that it doesn't become the newest backup of "a" and
    // change the last check.
    record.container.sourceEid = "b";
    // The live writer can still commit, so the clean-up by the other storage object took nothing
    // from it.
    ASSERT_TRUE(live->commit(&record).ok());
    EXPECT_EQ(listIds().back(), live->id());
    EXPECT_EQ(backUp("a", BackupType::kIncremental).baseId, halfRemoved.id);
}

TEST_F(StorageTest, ConcurrentCommitsAllLand) {
    // Two storage objects stand for two agent processes sharing a new folder; two threads use each.
    constexpr int kThreads = 4;
    constexpr int kBackups = 8;
    storage_.reset();
    // The folder itself is gone, so the two openers race to create the storage as well as to open
    // it.
    fs::remove_all(folder_);
    std::unique_ptr<Storage> storages[2];
    std::thread openers[2];
    // Each thread writes its own element and the results are read only after the joins, so no
    // mutex is needed.
    Status opened[2];
    for (int i = 0; i < 2; ++i)
        openers[i] = std::thread([&, i] { opened[i] = Storage::open(folder_, &storages[i]); });
    for (std::thread& opener : openers) opener.join();
    ASSERT_TRUE(opened[0].ok()) << opened[0].message();
    ASSERT_TRUE(opened[1].ok()) << opened[1].message();

    Status failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kBackups && failures[t].ok(); ++n) {
                BackupRecord record;
                // Threads 0 and 2 share the first storage object, 1 and 3 the second, so commits
                // compete both within an object and between two. The name is qualified because the
                // fixture's own backUp would hide the free function.
                failures[t] = store::backUp(storages[t % 2].get(), "ct" + std::to_string(t),
                                            BackupType::kIncremental, &record);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const Status& failure : failures) EXPECT_TRUE(failure.ok()) << failure.message();

    reopen();
    std::vector<BackupRecord> backups;
    ASSERT_TRUE(storage_->list({}, &backups).ok());
    // Four threads with eight backups each make 32.
    EXPECT_EQ(backups.size(), static_cast<size_t>(kThreads * kBackups));
    std::set<std::string> folders = namesIn(data_);
    std::vector<std::string> ids = idsOf(backups);
    // The folders match the records exactly: no commit lost its data, and no pending folder is
    // left over.
    EXPECT_EQ(folders, std::set<std::string>(ids.begin(), ids.end()));
    // Each container's backups form one chain, each on the one before.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(storage_->list({"ct" + std::to_string(t), {}, false}, &backups).ok());
        ASSERT_EQ(backups.size(), static_cast<size_t>(kBackups));
        // Starts at 1, as the first backup of each container has no base; the other seven each
        // build on the one just before.
        for (size_t i = 1; i < backups.size(); ++i) EXPECT_EQ(backups[i].baseId, backups[i - 1].id);
    }
}

// A listing reads a snapshot of its own: while it hands records on, the storage takes new backups, and the
// listing shows the catalogue as it was when it began.
TEST_F(StorageTest, AListingReadsASnapshotWithoutHoldingTheStorage) {
    BackupRecord first = backUp("a", BackupType::kFull);
    BackupRecord second = backUp("b", BackupType::kFull);
    std::vector<std::string> seen;
    BackupRecord added;
    Status status = storage_->list(ListQuery{}, [&](const BackupRecord& backup) {
        seen.push_back(backup.id);
        // Makes a backup from inside the listing's callback, on the same storage. If list() held
        // the storage while it hands records on, this call would wait for it forever. It runs on
        // the first record only, so that just one backup is added.
        if (seen.size() == 1) added = backUp("c", BackupType::kFull);
    });
    ASSERT_TRUE(status.ok()) << status.message();
    // The backup committed during the listing must not turn up in it, though the next listing
    // shows it.
    EXPECT_EQ(seen, (std::vector<std::string>{first.id, second.id}));
    EXPECT_EQ(listIds(), (std::vector<std::string>{first.id, second.id, added.id}));
}

}  // namespace
}  // namespace store
