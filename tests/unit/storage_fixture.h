/*
 * Gives the storage tests a storage in a temporary folder of their own and makes backups in it
 * through the steps of plan, begin, write and commit. SetUp leaves the storage open in storage_. A
 * test that damages files closes it first and calls reopen() to see what the next open does. The
 * lines the storage logs gather in logged_ until a test clears them.
 */
#ifndef TESTS_UNIT_STORAGE_FIXTURE_H_
#define TESTS_UNIT_STORAGE_FIXTURE_H_

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/storage.h"

namespace store {

namespace fs = std::filesystem;
using base::ErrorCode;

inline void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

// Gives the direct entries, files and folders alike, without looking inside them. The set makes
// comparisons independent of the order in which the file system lists them.
inline std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

inline std::vector<std::string> idsOf(const std::vector<BackupRecord>& backups) {
    std::vector<std::string> ids;
    for (const BackupRecord& backup : backups) ids.push_back(backup.id);
    return ids;
}

// Writes a pending backup's whole archive.
inline void writeArchive(PendingBackup* pending, const std::string& text) {
    std::unique_ptr<ByteSink> sink;
    ASSERT_TRUE(pending->openArchive(&sink).ok());
    ASSERT_TRUE(sink->write(text.data(), text.size()).ok());
    // The sink is finished before the caller goes on to commit, so the archive is complete by
    // then.
    ASSERT_TRUE(sink->finish().ok());
}

// Plans, writes and commits one backup of container `source` as the agent would.
inline Status backUp(Storage* storage, const std::string& source, BackupType requested, BackupRecord* record,
                     int compression = 1) {
    // The steps depend on each other: begin needs the plan, the ID and the index path come from
    // the pending backup, and archive and index must be written before the commit. A failed plan
    // or begin returns its status and leaves *record untouched.
    BackupPlan plan;
    Status status =
        storage->plan(source, ChainRules{requested, std::nullopt, std::nullopt}, std::time(nullptr), &plan);
    if (!status.ok()) return status;
    std::unique_ptr<PendingBackup> pending;
    status = storage->begin(plan, compression, &pending);
    if (!status.ok()) return status;
    // The text contains the backup's own ID, so two backups have different archives and can't be
    // mistaken for each other by their contents.
    writeArchive(pending.get(), "archive of " + pending->id());
    writeFile(pending->indexPath(), "index");
    *record = BackupRecord();
    // The caller supplies these fields; commit gets the record by pointer, and the tests read the
    // ID from it afterwards. Container "a" gets the veid "1a", so the two values can't be
    // confused.
    record->container.sourceEid = source;
    record->container.veid = "1" + source;
    record->description = "made by a test";
    return pending->commit(record);
}

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/storage_testXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // The storage goes one level below the temporary folder. It does not exist yet when it is
        // first opened, and there is room beside it for copies.
        folder_ = std::string(pattern) + "/backups";
        data_ = folder_ + "/data";
        reopen();
    }
    void TearDown() override {
        // Closed by hand before its files are removed, and while logged_ still exists. As a member
        // declared before logged_, the storage would otherwise be destroyed after the vector its
        // callback writes to.
        storage_.reset();
        fs::remove_all(fs::path(folder_).parent_path());
    }

    void reopen() {
        // The old storage is closed before the new one is opened, so that the folder is not open
        // twice.
        storage_.reset();
        Status status =
            Storage::open(folder_, &storage_, [this](const std::string& line) { logged_.push_back(line); });
        ASSERT_TRUE(status.ok()) << status.message();
    }

    // The qualified call is needed because this method hides the free function of the same name.
    // An ASSERT can't be used in a function that returns a value, so after a failure the test goes
    // on with whatever the record holds.
    BackupRecord backUp(const std::string& source, BackupType requested, int compression = 1) {
        BackupRecord record;
        Status status = store::backUp(storage_.get(), source, requested, &record, compression);
        EXPECT_TRUE(status.ok()) << status.message();
        return record;
    }

    std::vector<std::string> listIds(const ListQuery& query = {}) {
        std::vector<BackupRecord> backups;
        Status status = storage_->list(query, &backups);
        EXPECT_TRUE(status.ok()) << status.message();
        return idsOf(backups);
    }

    std::string folder_;
    std::string data_;
    std::unique_ptr<Storage> storage_;
    std::vector<std::string> logged_;  // what the storage told, every open
};

}  // namespace store

#endif  // TESTS_UNIT_STORAGE_FIXTURE_H_
