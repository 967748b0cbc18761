/*
 * Damages the files of a storage and checks that the next open or use brings the same listing
 * back. SetUp makes four backups and keeps their listing as the reference; most tests then go
 * through damageAndReopen and compare. Catalogue and manifests stand in for each other: a lost
 * catalogue is rebuilt from the manifests, and lost manifests are written from the catalogue. A
 * folder that neither of them explains is moved to quarantine. The logged lines tell which repair
 * took place.
 */
#include "store/storage_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "storage_fixture.h"
#include "store/backup_manifest.h"
#include "store/content_digest.h"

namespace store {
namespace {

// Every field of a record, to compare listings whole.
std::string describe(const BackupRecord& record) {
    // Uses the manifest's own encoding as the text of a record. The digests of the manifest are
    // not filled in, so two texts differ only where the records do.
    BackupManifest manifest;
    manifest.record = record;
    return manifest.encode();
}

// Looks for a part of a line, since the logged lines begin with the storage's folder, which
// differs from run to run.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&text](const std::string& line) { return line.find(text) != std::string::npos; });
}

class StorageRecoveryTest : public StorageTest {
protected:
    // Two containers, a chain of three and a full backup.
    void SetUp() override {
        // The base class opens storage_, which the backups below need.
        StorageTest::SetUp();
        backUp("a", BackupType::kFull);
        backUp("b", BackupType::kFull);
        backUp("a", BackupType::kIncremental);
        backUp("a", BackupType::kDifferential);
        listed_ = listing();
    }

    // Keeps the order in which the storage lists the backups, so comparing two listings checks
    // their order as well as their contents.
    std::vector<std::string> listing() {
        std::vector<BackupRecord> backups;
        Status status = storage_->list({}, &backups);
        EXPECT_TRUE(status.ok()) << status.message();
        std::vector<std::string> described;
        for (const BackupRecord& backup : backups) described.push_back(describe(backup));
        return described;
    }

    std::string catalogue() const { return folder_ + "/catalogue.db"; }

    // Damage done while no storage is open, then the open that must repair it.
    void damageAndReopen(const std::function<void()>& damage) {
        // The storage is closed before the damage, so that no open connection writes to the files
        // afterwards. The log is cleared at this point so that it holds just what the repairing
        // open says.
        storage_.reset();
        logged_.clear();
        damage();
        reopen();
    }

    std::vector<std::string> listed_;
};

// The cases run one after another in the same folder, so each one damages the catalogue that the
// one before had rebuilt. A missing or empty catalogue leaves nothing worth keeping; one with
// damaged contents, or journal files without their catalogue, is kept under another name.
TEST_F(StorageRecoveryTest, ALostOrDamagedCatalogueIsRebuiltFromTheManifests) {
    const std::string rebuilt = "the catalogue was rebuilt from the manifests of 4 backups";
    const struct {
        const char* what;
        std::function<void(const std::string&)> damage;
        std::string told;
        bool setAside;  // the damaged file is kept under another name
    } cases[] = {
        {"deleted with its journal files",
         [](const std::string& db) {
             // The empty suffix stands for the catalogue itself. The journal files may already be
             // gone after a clean close, and removing a file that doesn't exist is no error.
             for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
         },
         rebuilt, false},
        {"deleted, a stale journal left",
         [](const std::string& db) {
             fs::remove(db);
             writeFile(db + "-wal", std::string(4096, 'w'));
         },
         "its journal files were moved aside", true},
        {"truncated to nothing", [](const std::string& db) { fs::resize_file(db, 0); }, rebuilt, false},
        {"truncated to a half", [](const std::string& db) { fs::resize_file(db, fs::file_size(db) / 2); },
         "the catalogue is damaged", true},
        {"its first 4 KiB overwritten",
         [](const std::string& db) {
             // Opening for reading and writing does not truncate, so 4096 bytes are replaced and
             // the rest stays. They include the header by which SQLite knows its files, hence the
             // message expected below.
             std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
             file << std::string(4096, 'x');
         },
         "the catalogue is damaged (can't query " + catalogue() + ": file is not a database)", true},
    };
    for (const auto& c : cases) {
        damageAndReopen([&] { c.damage(catalogue()); });
        EXPECT_EQ(listing(), listed_) << c.what;
        EXPECT_TRUE(mentions(logged_, c.told)) << c.what << ": " << ::testing::PrintToString(logged_);
        // Read after the reopen, to see whether the damaged files were renamed within the storage
        // folder or left no trace.
        std::set<std::string> names = namesIn(folder_);
        bool keptAside = std::any_of(names.begin(), names.end(), [](const std::string& name) {
            return name.find("catalogue.db.damaged-") == 0 || name.find("catalogue.db.lost-") == 0;
        });
        EXPECT_EQ(keptAside, c.setAside) << c.what;
        // Removes what this case set aside, or the next one would find it and take it for its own.
        // The dot at the end of the prefix spares catalogue.db itself and its -wal and -shm files.
        for (const std::string& name : names)
            if (name.find("catalogue.db.") == 0) fs::remove(folder_ + "/" + name);
        // Chains work on the rebuilt catalogue: the next incremental builds on the newest backup.
        EXPECT_EQ(namesIn(data_).size(), 4u) << c.what;
    }
    std::vector<BackupRecord> chain;
    // With true in the query, just the newest backup of the container comes back, so back() is the
    // one the next incremental must build on.
    ASSERT_TRUE(storage_->list({"a", {}, true}, &chain).ok());
    BackupRecord next = backUp("a", BackupType::kIncremental);
    EXPECT_EQ(next.baseId, chain.back().id);
}

// Here the storage stays open while its catalogue is overwritten. The next listing has to notice
// the damage, rebuild the catalogue and still return the full result, without a reopen by the
// caller.
TEST_F(StorageRecoveryTest, ACatalogueDamagedWhileOpenIsRebuiltOnItsNextUse) {
    std::vector<BackupRecord> backups;
    ASSERT_TRUE(storage_->list({}, &backups).ok());
    logged_.clear();
    {
        // Everything in the file itself, as after any checkpoint, so that the damage shows.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(catalogue().c_str(), &db), SQLITE_OK);
        // TRUNCATE also empties the write-ahead log, from which SQLite could otherwise go on
        // reading good pages in place of the overwritten ones.
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        std::fstream file(catalogue(), std::ios::in | std::ios::out | std::ios::binary);
        file << std::string(4096, 'x');
    }
    EXPECT_EQ(listing(), listed_);
    EXPECT_TRUE(mentions(logged_, "the catalogue is damaged")) << ::testing::PrintToString(logged_);
    // A lookup by ID must work on the rebuilt catalogue as well. Index 2 means the same backup in
    // both lists, since both were read in the same order before the damage.
    BackupRecord found;
    ASSERT_TRUE(storage_->find(backups[2].id, &found).ok());
    EXPECT_EQ(describe(found), listed_[2]);
}

TEST_F(StorageRecoveryTest, AnOlderCatalogueGetsTheNewerBackupsBack) {
    storage_.reset();
    // The copy is taken while the storage is closed, because recent changes of an open one may
    // still be in its -wal file and would be missing from the copy.
    fs::copy_file(catalogue(), folder_ + "/older.db");
    reopen();
    BackupRecord newer = backUp("b", BackupType::kIncremental);
    // The reference is taken again, now with five backups, so that it includes the one the older
    // catalogue doesn't know.
    listed_ = listing();
    damageAndReopen([&] {
        // These files would belong to the newer catalogue. They have to go before the older one
        // takes its name, so that SQLite doesn't apply them to a database they were not written
        // for.
        for (const char* suffix : {"-wal", "-shm"}) fs::remove(catalogue() + suffix);
        fs::rename(folder_ + "/older.db", catalogue());
    });
    EXPECT_EQ(listing(), listed_);
    // The whole log is compared: one line for the backup that was missing, and none for the four
    // that the older catalogue already lists.
    EXPECT_EQ(logged_,
              std::vector<std::string>{"storage " + folder_ + ": backup " + newer.id +
                                       " was missing from the catalogue; listed again from its manifest"});
}

// With the catalogue gone, a manifest is all that describes a backup. One of the four is damaged
// and another deleted, so those two can't be listed again, while the other two come back
// unchanged.
TEST_F(StorageRecoveryTest, DataThatNoManifestExplainsIsSetAsideNeverDeleted) {
    std::vector<BackupRecord> backups;
    ASSERT_TRUE(storage_->list({}, &backups).ok());
    const std::string damagedId = backups[1].id;
    const std::string missingId = backups[3].id;
    damageAndReopen([&] {
        fs::remove(catalogue());
        std::fstream manifest(data_ + "/" + damagedId + "/manifest", std::ios::in | std::ios::out);
        // Replaces one byte in the middle and keeps the length, so the manifest's digest no longer
        // matches its contents.
        manifest.seekp(20);
        manifest << "#";
        manifest.close();
        fs::remove(data_ + "/" + missingId + "/manifest");
    });
    EXPECT_EQ(listing(), (std::vector<std::string>{listed_[0], listed_[2]}));
    // The folders keep the backup IDs as their names in the quarantine. The check below shows that
    // the archive has moved along with its folder.
    EXPECT_EQ(namesIn(folder_ + "/quarantine"), (std::set<std::string>{damagedId, missingId}));
    EXPECT_TRUE(fs::exists(folder_ + "/quarantine/" + missingId + "/archive.tar.zst"));
    EXPECT_TRUE(mentions(logged_, "the backup folder data/" + damagedId +
                                      " is listed nowhere and the manifest is damaged (its digest does not "
                                      "match); moved to " +
                                      folder_ + "/quarantine/" + damagedId));
    EXPECT_TRUE(mentions(
        logged_, "the backup folder data/" + missingId + " is listed nowhere and it has no manifest"));
}

// The catalogue is intact here and the manifests are missing, so the repair goes the other way:
// they are written from the records.
TEST_F(StorageRecoveryTest, BackupsOfBeforeManifestsGetThemOnce) {
    std::vector<BackupRecord> backups;
    ASSERT_TRUE(storage_->list({}, &backups).ok());
    damageAndReopen([&] {
        for (const BackupRecord& backup : backups) fs::remove(data_ + "/" + backup.id + "/manifest");
        // What a run killed while writing one leaves.
        writeFile(data_ + "/" + backups[0].id + "/manifest.Xy12Zq", "half a manifest");
    });
    // One line covers all four backups, and the leftover temporary file is removed without being
    // mentioned.
    EXPECT_EQ(logged_, std::vector<std::string>{"storage " + folder_ + ": manifests written for 4 backups"});
    for (const BackupRecord& backup : backups) {
        BackupManifest manifest;
        std::string text;
        ASSERT_TRUE(base::readFile(data_ + "/" + backup.id + "/manifest", &text).ok());
        Status status = BackupManifest::decode(text, &manifest);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(describe(manifest.record), describe(backup));
        // A manifest written afterwards records no archive digest and leaves the field empty. The
        // digest of the index, by contrast, is computed from the index file as it is now.
        EXPECT_EQ(manifest.archiveDigest, "");
        std::string index;
        ASSERT_TRUE(base::readFile(storage_->indexPath(backup.id), &index).ok());
        EXPECT_EQ(manifest.indexDigest, ContentDigest::of(index));
    }
    EXPECT_FALSE(fs::exists(data_ + "/" + backups[0].id + "/manifest.Xy12Zq"));
    // An open without any damage must log nothing. This shows that the manifests written before
    // are accepted and not written again.
    damageAndReopen([] {});
    EXPECT_TRUE(logged_.empty()) << ::testing::PrintToString(logged_);
    EXPECT_EQ(listing(), listed_);
}

// Works in two rounds. The first removes the manifests, so they are written again from the
// catalogue; the second removes the catalogue, so it is rebuilt from those manifests. The order
// survives only if the manifests carry it, since the creation times are all equal.
TEST_F(StorageRecoveryTest, ManifestsWrittenFromRecordsKeepTheOrderOfBackupsOfOneSecond) {
    std::vector<BackupRecord> backups;
    ASSERT_TRUE(storage_->list({}, &backups).ok());
    damageAndReopen([&] {
        // Backups made in one second, whose manifests are lost: only the catalogue knows their order.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(catalogue().c_str(), &db), SQLITE_OK);
        // The same time for all four backups leaves nothing in it to sort by.
        ASSERT_EQ(sqlite3_exec(db, "UPDATE backups SET created = 1700000000", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
        for (const BackupRecord& backup : backups) fs::remove(data_ + "/" + backup.id + "/manifest");
    });
    // The reference is taken between the two rounds, because the edited creation times make
    // listed_ out of date.
    const std::vector<std::string> ordered = listing();
    damageAndReopen([&] {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(catalogue() + suffix);
    });
    EXPECT_EQ(listing(), ordered);
    std::vector<BackupRecord> chain;
    ASSERT_TRUE(storage_->list({"a", {}, true}, &chain).ok());
    // The newest backup of a must still be found among backups of the same second. It is the last
    // one made, and so the last of the listing taken at the start.
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].id, backups.back().id);
}

TEST_F(StorageRecoveryTest, ARebuildKilledAnywhereIsDoneByTheNextOpen) {
    // Odd numbers go to a and even ones to c, 20 each, for 44 backups in all. The larger number
    // makes the rebuild take longer, so that a kill has a better chance of landing in the middle
    // of it.
    for (int i = 0; i < 40; ++i) backUp(i % 2 ? "a" : "c", BackupType::kIncremental);
    listed_ = listing();
    // The delays, in microseconds, spread the kill from the very start of the child to 20 ms
    // later. Where it lands is not controlled, so the result must be right at whatever point the
    // rebuild was cut off.
    for (int delayUs : {0, 500, 2000, 5000, 20000}) {
        damageAndReopen([&] {
            fs::remove(catalogue());
            // The storage is closed at this point, so the child inherits no open SQLite
            // connection, which must not be used across a fork.
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The child opens the storage and then waits to be killed. SIGKILL runs no
                // destructors, so nothing is closed or tidied up, and the child doesn't return
                // into the test code.
                std::unique_ptr<Storage> storage;
                Storage::open(folder_, &storage);
                ::pause();
            }
            ::usleep(static_cast<useconds_t>(delayUs));
            ::kill(child, SIGKILL);
            int wstatus;
            // Waits until the child is really gone, so that it no longer holds files or locks when
            // the parent opens the same folder.
            ASSERT_EQ(waitpid(child, &wstatus, 0), child);
        });
        EXPECT_EQ(listing(), listed_) << delayUs;
        // As many data folders as listed backups means that the interrupted rebuild moved none to
        // quarantine and left none behind unlisted.
        EXPECT_EQ(namesIn(data_).size(), listed_.size()) << delayUs;
    }
}

}  // namespace
}  // namespace store
