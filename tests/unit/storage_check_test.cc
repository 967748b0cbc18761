/*
 * Runs checkStorage on a small storage, first sound and then damaged in one way at a time, and
 * compares the reported problems line by line. The fixture makes a full and an incremental backup
 * of container a and a full one of b, then closes the storage. Collected turns each problem into
 * text, and check() sorts the lines so that they can be compared. Between cases the folder is
 * replaced by an untouched copy, so damages don't add up.
 */
#include "store/storage_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "storage_fixture.h"

namespace store {
namespace {

// Keeps each problem as "ID: text". A problem with no backup ID concerns the storage's catalogue
// and is filed under that word instead.
class Collected : public CheckObserver {
public:
    void problem(const CheckProblem& problem) override {
        lines.push_back((problem.backupId.empty() ? "catalogue" : problem.backupId) + ": " + problem.what);
    }
    void progress(uint64_t done, uint64_t total) override { EXPECT_LE(done, total); }

    std::vector<std::string> lines;
};

// Changes one bit and leaves the size as it was, so that a comparison of sizes finds nothing and
// the digest has to tell.
void flipByte(const std::string& path, size_t at) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    file.get(c);
    // A file stream needs a seek between reading and writing, and the read has moved the position
    // one byte on.
    file.seekp(static_cast<std::streamoff>(at));
    file.put(static_cast<char>(c ^ 0x20));
}

// Edits the catalogue through SQLite, so that the file stays a valid database and just its
// contents are wrong. A failed ASSERT leaves this function alone, not the calling test, though the
// test still counts as failed.
void sql(const std::string& catalogue, const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(catalogue.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

class StorageCheckTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        full_ = backUp("a", BackupType::kFull);
        inc_ = backUp("a", BackupType::kIncremental);
        other_ = backUp("b", BackupType::kFull);
        // Closed here, so that the cases delete and edit the files of a storage that this test no
        // longer has open.
        storage_.reset();
    }

    // Damage is no error of the check itself: the status stays ok and the problems go to the
    // observer, whose number of lines must match the summary.
    std::vector<std::string> check() {
        Collected collected;
        CheckSummary summary;
        Status status = checkStorage(folder_, false, &collected, &summary);
        EXPECT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(summary.problems, collected.lines.size());
        // Backups come in ID order, which is random within a second.
        std::sort(collected.lines.begin(), collected.lines.end());
        return collected.lines;
    }

    std::string folderOf(const BackupRecord& backup) const { return data_ + "/" + backup.id; }

    BackupRecord full_, inc_, other_;
};

TEST_F(StorageCheckTest, ASoundStorageHasNoProblems) {
    Collected collected;
    CheckSummary summary;
    ASSERT_TRUE(checkStorage(folder_, false, &collected, &summary).ok());
    EXPECT_EQ(summary.backups, 3u);
    EXPECT_TRUE(collected.lines.empty()) << ::testing::PrintToString(collected.lines);
    // A folder that isn't there is an error status, in contrast to a damaged storage, which gives
    // ok and a list of problems.
    EXPECT_TRUE(checkStorage(folder_ + "/nowhere", false, &collected, &summary).is(ErrorCode::kNotFound));
}

// One damage can show in several lines. Without the catalogue there is one line for it and one for
// each of the 3 backups. Without the full backup there are three: its own folder is missing, and
// the incremental lacks both its base and its full backup, which are the same one here.
TEST_F(StorageCheckTest, EachDamageIsOneLineAndNothingChanges) {
    const std::string catalogue = folder_ + "/catalogue.db";
    // The size is looked at before the digest: an archive cut to 4 bytes is reported by its size
    // alone, while a flipped byte gets the digest message. "indeX" is as long as the "index" it
    // replaces, so again the digest must find it.
    const struct {
        const char* what;
        std::function<void()> damage;
        std::vector<std::string> lines;
    } cases[] = {
        {"catalogue deleted",
         [&] { fs::remove(catalogue); },
         {"catalogue: the catalogue is missing (the agent rebuilds it from the manifests when it opens the "
          "storage)",
          full_.id +
              ": it is missing from the catalogue (listed again from its manifest when the agent opens the "
              "storage)",
          inc_.id +
              ": it is missing from the catalogue (listed again from its manifest when the agent opens the "
              "storage)",
          other_.id +
              ": it is missing from the catalogue (listed again from its manifest when the agent opens the "
              "storage)"}},
        {"a base deleted by hand",
         [&] { fs::remove_all(folderOf(full_)); },
         {full_.id + ": its data folder data/" + full_.id + " is missing",
          inc_.id + ": its base " + full_.id + " is missing",
          inc_.id + ": its full backup " + full_.id + " is missing"}},
        {"a manifest damaged",
         [&] { flipByte(folderOf(other_) + "/manifest", 30); },
         {other_.id +
          ": the manifest is damaged (its digest does not match) (written from the catalogue when the "
          "agent opens the storage)"}},
        {"a record edited",
         [&] { sql(catalogue, "UPDATE backups SET source_eid = 'b' WHERE id = '" + inc_.id + "'"); },
         {inc_.id + ": the catalogue and the manifest disagree on its container"}},
        {"an archive's byte flipped",
         [&] { flipByte(folderOf(inc_) + "/archive.tar.zst", 3); },
         {inc_.id + ": its archive does not match its recorded digest"}},
        {"an archive truncated",
         [&] { fs::resize_file(folderOf(inc_) + "/archive.tar.zst", 4); },
         {inc_.id + ": its archive has 4 bytes, not " + std::to_string(inc_.size) + " as recorded"}},
        {"an index deleted",
         [&] { fs::remove(folderOf(other_) + "/index.db"); },
         {other_.id + ": its entry index is missing"}},
        {"an index changed",
         [&] { writeFile(folderOf(other_) + "/index.db", "indeX"); },
         {other_.id + ": its entry index does not match its recorded digest"}},
    };
    // The copy lies beside the storage, not in it, so the check doesn't see it, and TearDown
    // removes it along with the parent folder.
    const std::string pristine = fs::path(folder_).parent_path().string() + "/pristine";
    fs::copy(folder_, pristine, fs::copy_options::recursive);
    for (const auto& c : cases) {
        c.damage();
        // Taken after the damage and before the check, since the check must leave the data folder
        // as it finds it. The repairs named in the messages happen when the agent opens the
        // storage.
        std::set<std::string> before = namesIn(data_);
        std::vector<std::string> expected = c.lines;
        // check() returns sorted lines, and the backup IDs that start them are not known in
        // advance, so the expected lines are sorted the same way.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(check(), expected) << c.what;
        EXPECT_EQ(namesIn(data_), before) << c.what;
        // The folder has to go first: copying onto files that exist fails without an overwrite
        // option, and files added by a case would stay.
        fs::remove_all(folder_);
        fs::copy(pristine, folder_, fs::copy_options::recursive);
    }
}

}  // namespace
}  // namespace store
