/*
 * Checks that restoring a backup gives back the tree that was backed up, and that damage,
 * obstacles, cancelling and hostile input end in the expected status without touching what they
 * must not. Tests build a tree in the fixture's source folder and back it up into a temporary
 * Storage, which also records a text description of the tree under the backup's id. They then
 * restore through restoreTree and compare descriptions, so a backup has to come before its restore
 * and before the next change to the tree. A shared observer and opener record progress, warnings
 * and the archives read, and each restore through the fixture clears most of that record first.
 * Tests of odd views or hostile archives write the index or the archive themselves and call
 * restoreTree directly.
 */
#include "store/tree_restorer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "store/entry_index.h"
#include "store/file_sink.h"
#include "store/storage.h"
#include "store/tree_archiver.h"
#include "temp_folder.h"
#include "tree_fixture.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using base::ErrorCode;
using base::Status;
using namespace tree_fixture;
using Tree = std::map<std::string, std::string>;

// Keeps percents and warnings in the order they came, but texts as a set, so a restore that
// reports one text many times compares equal to a set of one.
class RecordingObserver : public ArchiveObserver {
public:
    void progress(int percent, const std::string& text) override {
        percents.push_back(percent);
        texts.insert(text);
    }
    void warning(const std::string& text) override { warnings.push_back(text); }
    // Without a callback nothing is cancelled. Before the first progress report the callback gets
    // 0, so a condition such as "percent >= 20" can't hold until the restore has reported that
    // much.
    bool cancelled() override { return cancel && cancel(percents.empty() ? 0 : percents.back()); }

    std::vector<int> percents;
    std::set<std::string> texts;
    std::vector<std::string> warnings;
    std::function<bool(int)> cancel;
};

// Opens the storage's archives, noting the backups in the order opened.
class RecordingOpener : public ArchiveOpener {
public:
    // The id is noted before the archive is opened, so a failed attempt shows up in `opened` as
    // well.
    Status open(const BackupRecord& backup, std::unique_ptr<ArchiveSource>* source) override {
        opened.push_back(backup.id);
        return StorageArchiveOpener(storage).open(backup, source);
    }

    // Not owned. The fixture sets it in SetUp, before the first open.
    const Storage* storage = nullptr;
    std::vector<std::string> opened;
};

// Every entry under a folder, for checks that ignore the rest of a tree.
Tree subtree(const Tree& tree, const std::string& folder) {
    Tree part;
    // The slash in the prefix keeps siblings out: for "etc" this takes "etc" and "etc/hosts", but
    // not "etc-old".
    for (const auto& entry : tree)
        if (entry.first == folder || entry.first.rfind(folder + "/", 0) == 0) part.insert(entry);
    return part;
}

// Finds files that a restore wrote under a temporary name and neither renamed nor removed. Tests
// expect an empty list after failed restores as well as after successful ones.
std::vector<std::string> leftoverTemporaries(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().rfind(".krrestore-", 0) == 0) found.push_back(entry.path());
    return found;
}

// Gives each test its own source folder, storage and recorders. The members depend on their order
// of declaration: `root_` is built from `source_`, and `opener_`, which points into `storage_`, is
// destroyed before it.
class TreeRestorerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Status status = Storage::open(storageFolder_.path(), &storage_);
        ASSERT_TRUE(status.ok()) << status.message();
        opener_.storage = storage_.get();
    }

    // Backs `root_` up into the storage as the agent would; fills the tree as it was backed up unless
    // `describe` is false.
    BackupRecord backUp(BackupType type, int compression = 1, bool describe = true) {
        // Each step below runs only if those before it succeeded, so the one check near the end
        // reports the first failure.
        BackupPlan plan;
        BackupRecord record;
        Status status = storage_->plan("ct", ChainRules{type, {}, {}}, std::time(nullptr), &plan);
        std::unique_ptr<PendingBackup> pending;
        if (status.ok()) status = storage_->begin(plan, compression, &pending);
        std::unique_ptr<ByteSink> sink;
        if (status.ok()) status = pending->openArchive(&sink);
        if (status.ok()) {
            ArchiveOptions options;
            options.backupId = pending->id();
            options.baseId = plan.baseId;
            options.locateIndex = indexes();
            options.compression = compression;
            // The backup gets an observer of its own, so a cancel callback set on `observer_`
            // can't stop it, and its progress doesn't mix with that of the restores.
            RecordingObserver observer;
            ArchiveStats stats;
            status = archiveTree(root_, pending->indexPath(), options, sink.get(), &observer, &stats);
        }
        // The same id that the plan was asked for above, so that the plan and the committed record
        // speak of one container.
        record.container.sourceEid = "ct";
        if (status.ok()) status = pending->commit(&record);
        // An EXPECT, since gtest's ASSERT macros can't be used in a function that returns a value.
        // After a failure the caller still gets a record, but not of a finished backup.
        EXPECT_TRUE(status.ok()) << status.message();
        // The description is taken after the backup, so nothing may change the tree in between. A
        // test that passes false has no snapshot and must check its restore some other way.
        if (describe) snapshots_[record.id] = describeTree(root_);
        return record;
    }

    // The storage's indexes, as the agent locates them.
    IndexLocator indexes() const {
        // The returned function holds a bare pointer, so it must not be used after the fixture's
        // storage is gone.
        Storage* storage = storage_.get();
        return [storage](const std::string& id, std::string* path) {
            return storage->checkedIndexPath(id, path);
        };
    }

    // Restores backup `id` into `target` (a new folder for a whole restore).
    Status restore(const std::string& id, const std::string& target, const RestoreOptions& options = {}) {
        // The storage works out which backups the restore needs. If that fails, the records of the
        // previous restore are still in place, as they are cleared only further down.
        std::vector<BackupRecord> chain;
        Status status = storage_->chain(id, &chain);
        if (!status.ok()) return status;
        // A copy, so that the caller's options stay as they were. The observer sees this text with
        // "..." added, as the whole-restore test checks.
        RestoreOptions withText = options;
        withText.phaseText = "Restoring container 101";
        // Clearing the percents matters for cancelling too: cancelled() passes on the last one,
        // and a 100 left from an earlier restore would trigger a "percent >= 20" callback at once.
        // `texts` is not cleared and gathers over all the restores of a test.
        observer_.percents.clear();
        observer_.warnings.clear();
        opener_.opened.clear();
        return restoreTree(chain, indexes(), &opener_, target, withText, &observer_, &stats_);
    }

    // Restores backup `id` whole into a new folder and checks it against the tree as backed up.
    void expectWholeRestore(const BackupRecord& backup) {
        // The target is new on every call, so nothing from an earlier restore can hide an entry
        // that this one failed to create. The ASSERT below leaves only this helper; the calling
        // test goes on.
        TempFolder target;
        Status status = restore(backup.id, target.path());
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(describeTree(target.path()), snapshots_[backup.id]) << backup.id;
    }

    TempFolder source_;
    TempFolder storageFolder_;
    // Only the path is formed here. A test has to create the folder before it backs it up.
    const std::string root_ = source_ / "private";
    std::unique_ptr<Storage> storage_;
    // Trees as they were backed up, by backup id. Only backUp adds to it.
    std::map<std::string, Tree> snapshots_;
    RecordingObserver observer_;
    RecordingOpener opener_;
    RestoreStats stats_;
};

// Builds a tree with every kind of entry and metadata a restore keeps.
void buildEveryKind(const std::string& root) {
    // Device nodes, changes of owner and trusted attributes need root. Without it they are left
    // out of the tree, and the tests still hold because they compare with a snapshot of what was
    // really built.
    const bool privileged = ::geteuid() == 0;
    makeFolder(root, 0751);
    makeFolder(root + "/etc", 0755);
    writeFile(root + "/etc/hosts", "127.0.0.1 localhost\n", 0644);
    setXattr(root + "/etc/hosts", "user.color", "blue");
    // Linux keeps the mode in step with an access ACL: the owner's entry, the mask and the entry
    // for others become the three digits. With 6, 6 and 0 here, the file goes from 0644 to 0660,
    // so a restore has to bring back both the mode and the entry for user 4242.
    setXattr(root + "/etc/hosts", "system.posix_acl_access",
             aclXattr({{kUserObj, 6, kNoId},
                       {kUser, 6, 4242},
                       {kGroupObj, 4, kNoId},
                       {kMask, 6, kNoId},
                       {kOther, 0, kNoId}}));
    // Set after hosts was written, because a file created in a folder with a default ACL takes
    // that ACL on.
    setXattr(root + "/etc", "system.posix_acl_default",
             aclXattr({{kUserObj, 7, kNoId},
                       {kUser, 5, 4242},
                       {kGroupObj, 5, kNoId},
                       {kMask, 5, kNoId},
                       {kOther, 0, kNoId}}));
    writeFile(root + "/setuid", "#!/bin/sh\n", 04755);
    writeFile(root + "/setgid", "", 02711);
    makeFolder(root + "/tmp", 01777);
    makeFolder(root + "/readonly", 0500);
    writeFile(root + "/readonly/inside", "written before the folder closed", 0400);
    makeFolder(root + "/closed", 0);
    writeFile(root + "/big", pattern(3 << 20, 1));
    writeFile(root + "/empty-file", "");
    makeFolder(root + "/empty");
    // Three kinds of target: relative, absolute, and one that doesn't exist. A restore that
    // followed links instead of recreating them would differ on each.
    ASSERT_EQ(::symlink("etc/hosts", (root + "/relative").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (root + "/absolute").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0640), 0);
    // One file under three names, one of them in another folder, so the links can't be handled
    // folder by folder.
    writeFile(root + "/hard1", "linked");
    ASSERT_EQ(::link((root + "/hard1").c_str(), (root + "/hard2").c_str()), 0);
    makeFolder(root + "/d");
    ASSERT_EQ(::link((root + "/hard1").c_str(), (root + "/d/hard3").c_str()), 0);
    // A 64 MiB file with a few bytes at 16 MiB, so with holes before and after its data, and an 8
    // MiB file whose bytes are at the start. Both end in a hole, so writing the data alone would
    // leave them too short.
    makeSparse(root + "/sparse", 64 << 20, 16 << 20, "data in the middle");
    makeSparse(root + "/sparse-tail", 8 << 20, 0, "data at the start, a hole at the end");
    writeFile(root + "/\xc3\xa9t\xc3\xa9", "utf-8 name");
    // The byte e9 followed by "n" is not valid UTF-8. The name survives only if it is carried as
    // bytes rather than converted as text.
    writeFile(root + "/lat\xe9n", "latin-1 name");
    if (privileged) {
        ASSERT_EQ(::mknod((root + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ASSERT_EQ(::mknod((root + "/loop").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
        ASSERT_EQ(::lchown((root + "/etc/hosts").c_str(), 1234, 5678), 0);
        ASSERT_EQ(::lchown((root + "/relative").c_str(), 99, 98), 0);
        ASSERT_EQ(::lchown((root + "/readonly").c_str(), 4321, 4321), 0);
        ASSERT_EQ(::lchown((root + "/setuid").c_str(), 1000, 1000), 0);
        ASSERT_EQ(::chmod((root + "/setuid").c_str(), 04755), 0);  // the chown cleared it
        ASSERT_EQ(::lchown(root.c_str(), 100000, 100000), 0);
        // Linux allows user attributes only on regular files and folders, so an attribute on a
        // symlink has to be of another kind, here the trusted one, which takes privileges to set.
        setXattr(root + "/absolute", "trusted.link", "on a symlink");
    }
    // Times come last, since creating an entry in a folder changes the folder's own time. The
    // nanoseconds, from 1 up to 999999999, show whether anything cuts them to a coarser unit.
    setMtime(root + "/etc/hosts", 1234567890, 123456789);
    setMtime(root + "/relative", 1000000000, 5);
    setMtime(root + "/readonly/inside", 1500000000, 1);
    for (const char* folder : {"/etc", "/readonly", "/closed", "/d", "/tmp"})
        setMtime(root + folder, 1600000000, 42);
    // The root comes after everything that was created in it.
    setMtime(root, 1700000000, 999999999);
}

TEST_F(TreeRestorerTest, WholeRestoreGivesTheTreeAsBackedUp) {
    buildEveryKind(root_);
    // 0 gives a plain tar archive and 1 a zstd-compressed one; both must restore to the same tree.
    for (int compression : {0, 1}) {
        BackupRecord full = backUp(BackupType::kFull, compression);
        TempFolder target;
        Status status = restore(full.id, target.path());
        ASSERT_TRUE(status.ok()) << status.message();
        Tree restored = describeTree(target.path());
        EXPECT_EQ(restored, snapshots_[full.id]) << compression;
        // The comparison above would also hold if neither tree had any holes, so these two checks
        // look for the sparse mark itself.
        EXPECT_NE(restored["sparse"].find(" sparse"), std::string::npos) << restored["sparse"];
        EXPECT_NE(restored["sparse-tail"].find(" sparse"), std::string::npos) << restored["sparse-tail"];
        // All three names must share one file again. The description names the first of them in
        // path order: "d/hard3" sorts before "hard1" and "hard2".
        EXPECT_NE(restored["d/hard3"].find("links=3 first=d/hard3"), std::string::npos)
            << restored["d/hard3"];
        EXPECT_EQ(opener_.opened, std::vector<std::string>{full.id});
        // Progress may repeat a value but must not go back, and it has to start at 0 and end at
        // 100.
        EXPECT_TRUE(std::is_sorted(observer_.percents.begin(), observer_.percents.end()));
        EXPECT_EQ(observer_.percents.front(), 0);
        EXPECT_EQ(observer_.percents.back(), 100);
        EXPECT_EQ(observer_.texts, std::set<std::string>{"Restoring container 101..."});
        EXPECT_EQ(observer_.warnings, std::vector<std::string>());
        // The snapshot has an entry for the root itself, under ".", so the restore has to count
        // the root too, and each name of a hard-linked file separately.
        EXPECT_EQ(stats_.entries, snapshots_[full.id].size());
        EXPECT_EQ(stats_.archives, 1u);
    }
}

// Hands an archive file over in chunks of one size, as a network stream might.
class ChunkedOpener : public ArchiveOpener {
public:
    ChunkedOpener(const Storage* storage, size_t chunk) : storage_(storage), chunk_(chunk) {}
    Status open(const BackupRecord& backup, std::unique_ptr<ArchiveSource>* source) override {
        // The whole archive is read into memory at open, and read() then hands out pieces of it. A
        // failed read is reported through the returned status.
        auto chunked = std::make_unique<Chunked>();
        chunked->chunk = chunk_;
        Status status = base::readFile(storage_->archivePath(backup), &chunked->bytes);
        *source = std::move(chunked);
        return status;
    }

private:
    struct Chunked : ArchiveSource {
        // Gives up to `chunk` bytes per call, a shorter last piece, then size 0 with an OK status:
        // 10 bytes in chunks of 4 come as 4, 4, 2, 0. The data is not copied, so the pointer is
        // good only as long as this source lives.
        Status read(const void** data, size_t* size) override {
            *data = bytes.data() + offset;
            *size = std::min(chunk, bytes.size() - offset);
            offset += *size;
            return Status();
        }
        std::string bytes;
        size_t chunk = 0;
        size_t offset = 0;
    };
    // Not owned; it has to outlive the opener.
    const Storage* storage_;
    size_t chunk_;
};

TEST_F(TreeRestorerTest, ArchivesStreamInChunksOfAnySize) {
    makeFolder(root_);
    // Data that compresses very well, patterned data and a sparse file, so that chunk borders fall
    // into different kinds of content.
    writeFile(root_ + "/text", std::string(3 << 20, 'a'));
    writeFile(root_ + "/random", pattern(1 << 20, 5));
    makeSparse(root_ + "/sparse", 16 << 20, 8 << 20, "data");
    for (int compression : {0, 1}) {
        BackupRecord full = backUp(BackupType::kFull, compression);
        // A full backup needs no other, so the chain can be written down without asking the
        // storage.
        std::vector<BackupRecord> chain = {full};
        // From one byte up to 16 MiB at a time. 4097 is eight tar blocks of 512 bytes and one byte
        // more, so the start of each chunk moves one byte further into a block: 0, 1, 2 and so on.
        for (size_t chunk : {size_t{1}, size_t{3}, size_t{4097}, size_t{1} << 24}) {
            SCOPED_TRACE(std::to_string(compression) + " " + std::to_string(chunk));
            if (chunk == 1 && compression == 0) continue;  // megabytes a byte at a time: slow, nothing new
            // The fixture's restore() is tied to `opener_`, so this test calls restoreTree itself.
            ChunkedOpener opener(storage_.get(), chunk);
            TempFolder target;
            Status status =
                restoreTree(chain, indexes(), &opener, target.path(), RestoreOptions(), &observer_, &stats_);
            ASSERT_TRUE(status.ok()) << status.message();
            EXPECT_EQ(describeTree(target.path()), snapshots_[full.id]);
        }
    }
}

// One step of a chain test: a change to the tree, then a backup of a type.
struct ChainStep {
    // Used in the failure trace of the matching restore.
    std::string name;
    // Runs on the source tree just before the backup, so the snapshot of that backup includes its
    // effect.
    std::function<void(const std::string& root)> change;
    BackupType type;
};

// Makes a chain of five backups, changing the tree before each, and restores them only when all
// exist. Each restore must give the tree as it was at its own backup, untouched by later ones:
// deleted entries stay away, entries that changed their kind come back as the new kind, and data
// comes from whichever backup holds it.
TEST_F(TreeRestorerTest, EveryBackupOfAChainRestoresItsOwnView) {
    makeFolder(root_);
    makeFolder(root_ + "/etc");
    writeFile(root_ + "/etc/keep", "unchanged throughout");
    writeFile(root_ + "/etc/edit", "first version");
    writeFile(root_ + "/etc/mode", "mode changes", 0644);
    makeFolder(root_ + "/var");
    makeFolder(root_ + "/var/www");
    writeFile(root_ + "/var/www/index.html", "<html>");
    writeFile(root_ + "/gone-later", "deleted by the first incremental");
    writeFile(root_ + "/becomes-folder", "a file first");
    makeFolder(root_ + "/becomes-file");
    writeFile(root_ + "/becomes-file/x", "x");
    writeFile(root_ + "/a", "two links");
    // Two names for one file; the first incremental sees one of them go.
    ASSERT_EQ(::link((root_ + "/a").c_str(), (root_ + "/b").c_str()), 0);
    ASSERT_EQ(::symlink("etc/keep", (root_ + "/link").c_str()), 0);

    const std::vector<ChainStep> steps = {
        {"full", [](const std::string&) {}, BackupType::kFull},
        {"edits and deletions",
         [](const std::string& root) {
             writeFile(root + "/etc/edit", "second version, longer");
             // Only the mode changes here, not the data.
             ASSERT_EQ(::chmod((root + "/etc/mode").c_str(), 0600), 0);
             ASSERT_EQ(::unlink((root + "/gone-later").c_str()), 0);
             fs::remove_all(root + "/var/www");
             // A file gives way to a folder of the same name, and further down a folder to a file,
             // so a restore that merged the backups by laying one over the other would meet the
             // wrong kind in its way.
             ASSERT_EQ(::unlink((root + "/becomes-folder").c_str()), 0);
             makeFolder(root + "/becomes-folder");
             writeFile(root + "/becomes-folder/inside", "in");
             fs::remove_all(root + "/becomes-file");
             writeFile(root + "/becomes-file", "a file now");
             ASSERT_EQ(::unlink((root + "/a").c_str()), 0);  // b stays, with one link
             ASSERT_EQ(::unlink((root + "/link").c_str()), 0);
             ASSERT_EQ(::symlink("etc/edit", (root + "/link").c_str()), 0);
         },
         BackupType::kIncremental},
        {"nothing", [](const std::string&) {}, BackupType::kIncremental},
        {"new links and files",
         [](const std::string& root) {
             writeFile(root + "/new", "new in the second incremental");
             ASSERT_EQ(::link((root + "/new").c_str(), (root + "/new-link").c_str()), 0);
             // This folder was deleted before the first incremental and now returns with other
             // contents, so the view must not bring back the old page.
             makeFolder(root + "/var/www");
             writeFile(root + "/var/www/index.html", "<html> again");
         },
         BackupType::kIncremental},
        {"differential",
         [](const std::string& root) {
             writeFile(root + "/etc/edit", "third version");
             // Leaves new-link as the only name of that data, after the previous backup recorded
             // two.
             ASSERT_EQ(::unlink((root + "/new").c_str()), 0);
         },
         BackupType::kDifferential},
    };
    std::vector<BackupRecord> backups;
    for (const ChainStep& step : steps) {
        ::usleep(20000);  // past the file system's timestamp granularity
        // The change has to come before the backup: backUp describes the tree as it stands when
        // the archive is done.
        step.change(root_);
        backups.push_back(backUp(step.type));
    }
    // Restoring starts only after the last backup, so this also shows that later backups leave the
    // earlier ones restorable.
    for (size_t i = 0; i < backups.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        expectWholeRestore(backups[i]);
        std::vector<BackupRecord> chain;
        ASSERT_TRUE(storage_->chain(backups[i].id, &chain).ok());
        // Each archive at most once, in chain order.
        std::vector<std::string> expected;
        // `expected` is the chain cut down to the archives that were opened. The comparison fails
        // on a repeat, on a wrong order and on an archive outside the chain: if A, B, A were
        // opened, `expected` would be A, B. It does not demand that every archive of the chain is
        // opened.
        for (const BackupRecord& backup : chain)
            if (std::find(opener_.opened.begin(), opener_.opened.end(), backup.id) != opener_.opened.end())
                expected.push_back(backup.id);
        EXPECT_EQ(opener_.opened, expected);
    }
    // Makes sure that the snapshot itself lacks the deleted file. The check after this one looks
    // at what the loop's last round, the restore of the differential, has opened.
    EXPECT_EQ(snapshots_[backups[1].id].count("gone-later"), 0u);
    // The differential holds what changed since the full backup: the incrementals are not read.
    EXPECT_EQ(opener_.opened, (std::vector<std::string>{backups[0].id, backups[4].id}));
    // Nothing in the unchanged incremental: its archive is not opened.
    TempFolder target;
    ASSERT_TRUE(restore(backups[2].id, target.path()).ok());
    EXPECT_EQ(opener_.opened, (std::vector<std::string>{backups[0].id, backups[1].id}));
}

// In an archive the data of a hard-linked file stands once, and its other names refer to it. When
// the name that carries the data is not wanted, the restore must still fetch the data and give it
// to the first name that is wanted, without creating the unwanted one.
TEST_F(TreeRestorerTest, HardLinksComeOutRightWhenTheirFirstPathIsNotRestored) {
    makeFolder(root_);
    writeFile(root_ + "/a-first", "shared data");
    ASSERT_EQ(::link((root_ + "/a-first").c_str(), (root_ + "/b-second").c_str()), 0);
    ASSERT_EQ(::link((root_ + "/a-first").c_str(), (root_ + "/c-third").c_str()), 0);
    BackupRecord full = backUp(BackupType::kFull);

    // A view without the first path, as a backup would see it after deleting it without other changes.
    const std::string index = source_ / "edited.index";
    {
        // The block ends the reader and the writer before the restore opens the edited index.
        std::unique_ptr<EntryIndexReader> reader;
        ASSERT_TRUE(EntryIndexReader::open(storage_->indexPath(full.id), &reader).ok());
        std::unique_ptr<EntryIndexWriter> writer;
        ASSERT_TRUE(EntryIndexWriter::create(index, full.id, "", IndexScope::kChanges, &writer).ok());
        IndexEntry entry;
        bool found;
        // The other entries are copied unchanged, so a link path that names a-first stays in them
        // although the view no longer has that entry.
        while (reader->next(&entry, &found).ok() && found)
            if (entry.path != "a-first") {
                ASSERT_TRUE(writer->add(entry).ok());
            }
        ASSERT_TRUE(writer->finish().ok());
    }
    // The chain still names the full backup, so the archive is the real one, with a-first in it;
    // only the index differs.
    std::vector<BackupRecord> chain = {full};
    TempFolder target;
    Status status = restoreTree(chain, singleIndex(index), &opener_, target.path(), RestoreOptions(),
                                &observer_, &stats_);
    ASSERT_TRUE(status.ok()) << status.message();
    Tree restored = describeTree(target.path());
    EXPECT_EQ(restored.count("a-first"), 0u);
    // b-second has to become the file that holds the data, with c-third linked to it.
    EXPECT_NE(restored["c-third"].find("links=2 first=b-second"), std::string::npos) << restored["c-third"];
    std::string contents;
    ASSERT_TRUE(base::readFile(target / "c-third", &contents).ok());
    EXPECT_EQ(contents, "shared data");

    // Selected alone, a second link gets the data itself; with the first, it links to it.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"/c-third"}, ""},
        {{"/a-first", "/c-third"}, "links=2 first=a-first"},
    };
    // In both cases b-second is not selected and must not appear, though the archive has it as a
    // link to the same data.
    for (const auto& c : cases) {
        TempFolder live;
        RestoreOptions options;
        options.paths = c.first;
        status = restore(full.id, live.path(), options);
        ASSERT_TRUE(status.ok()) << status.message();
        restored = describeTree(live.path());
        // Works both ways. With an empty expectation it looks for "links=" and wants it absent,
        // since a file with one name has no such mark; otherwise it looks for the expected text
        // and wants it present.
        EXPECT_EQ(restored["c-third"].find(c.second.empty() ? "links=" : c.second) != std::string::npos,
                  !c.second.empty())
            << restored["c-third"];
        EXPECT_EQ(restored.count("b-second"), 0u);
        ASSERT_TRUE(base::readFile(live / "c-third", &contents).ok());
        EXPECT_EQ(contents, "shared data");
    }
}

// Restores chosen paths over a damaged live tree. What was selected must equal the backup, what
// was not must stay as damaged, and only the archives that hold selected data may be opened.
TEST_F(TreeRestorerTest, SelectedPathsReplaceTheirSubtreesInALiveTree) {
    makeFolder(root_);
    makeFolder(root_ + "/etc");
    writeFile(root_ + "/etc/hosts", "backed-up hosts");
    writeFile(root_ + "/etc/passwd", "backed-up passwd");
    makeFolder(root_ + "/var", 0750);
    makeFolder(root_ + "/var/www");
    writeFile(root_ + "/var/www/index.html", "backed-up page");
    makeFolder(root_ + "/var/www/img");
    writeFile(root_ + "/var/www/img/logo", pattern(100000, 3));
    setMtime(root_ + "/var", 1600000000, 7);
    BackupRecord full = backUp(BackupType::kFull);
    ::usleep(20000);
    // The only change between the two backups, so in the view of the incremental /etc/hosts comes
    // from its own archive and the other files from the full backup.
    writeFile(root_ + "/etc/hosts", "changed after the full backup");
    BackupRecord inc = backUp(BackupType::kIncremental);
    const Tree backedUp = snapshots_[inc.id];

    // The live tree: edited, with files the backup lacks, and /var gone.
    auto damage = [this](const std::string& live) {
        // The copy takes over contents and permissions but not modification times, so a matching
        // time afterwards can only come from the restore.
        fs::copy(root_, live, fs::copy_options::recursive);
        writeFile(live + "/etc/hosts", "damaged");
        writeFile(live + "/etc/passwd", "damaged");
        writeFile(live + "/etc/extra", "not in the backup");
        // New files in /etc would inherit an ACL the backed-up ones lack.
        setXattr(live + "/etc", "system.posix_acl_default",
                 aclXattr({{kUserObj, 7, kNoId},
                           {kUser, 5, 4242},
                           {kGroupObj, 5, kNoId},
                           {kMask, 5, kNoId},
                           {kOther, 0, kNoId}}));
        fs::remove_all(live + "/var");
    };
    // One selection of paths, with what it must change, what it must leave and which archives it
    // may read.
    struct Case {
        std::vector<std::string> paths;
        std::vector<std::string> restored;  // subtrees that must equal the backup's
        std::vector<std::string> damaged;   // files that must stay as damaged
        std::vector<std::string> opened;
    };
    // The archives follow from where the data lies: hosts only in the incremental, passwd and /var
    // only in the full backup. So the first case opens just the incremental, the next two just the
    // full backup, and "/" opens both in chain order. The third path also shows that a slash at
    // the end is accepted.
    const std::vector<Case> cases = {
        {{"/etc/hosts"}, {"etc/hosts"}, {"etc/passwd"}, {inc.id}},
        {{"/etc/passwd", "/var/www/img"}, {"etc/passwd", "var/www/img"}, {"etc/hosts"}, {full.id}},
        {{"/var/www/"}, {"var"}, {"etc/hosts", "etc/passwd"}, {full.id}},
        {{"/"}, {"etc/hosts", "etc/passwd", "var", "."}, {}, {full.id, inc.id}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.front());
        TempFolder live;
        damage(live / "private");
        RestoreOptions options;
        options.paths = c.paths;
        Status status = restore(inc.id, live / "private", options);
        ASSERT_TRUE(status.ok()) << status.message();
        Tree now = describeTree(live / "private");
        for (const std::string& path : c.restored) {
            if (path == ".") {
                // Compares only the root's own entry. The whole trees can't be equal, since the
                // live one keeps etc/extra.
                EXPECT_EQ(now["."], backedUp.at("."));
                continue;
            }
            EXPECT_EQ(subtree(now, path), subtree(backedUp, path));
        }
        // Shows that a selected file does not pull in its neighbours, even those in the same
        // folder.
        for (const std::string& path : c.damaged) {
            std::string contents;
            ASSERT_TRUE(base::readFile(live / "private/" + path, &contents).ok());
            EXPECT_EQ(contents, "damaged") << path;
        }
        // Folders on the way come back with their metadata; what the backup lacks stays.
        if (now.count("var") != 0) {
            // In the first case /var is neither selected nor on the way to a selected path, so it
            // stays gone and this is not reached. In the second, /var has to be made anew to hold
            // /var/www/img and gets its backed-up mode and time.
            EXPECT_EQ(now["var"], backedUp.at("var"));
        }
        // A restore replaces entries of the backup but does not delete what the backup doesn't
        // know, even when "/" is selected.
        EXPECT_EQ(now.count("etc/extra"), 1u);
        EXPECT_EQ(opener_.opened, c.opened);
        EXPECT_EQ(leftoverTemporaries(live.path()), std::vector<std::string>());
    }

    // One unknown path fails the whole call, though /etc/hosts could have been restored. The error
    // names the path as it was given.
    TempFolder live;
    RestoreOptions options;
    options.paths = {"/etc/hosts", "/etc/nothing"};
    Status status = restore(inc.id, live.path(), options);
    EXPECT_TRUE(status.is(ErrorCode::kNotFound));
    EXPECT_EQ(status.message(), "backup " + inc.id + " has no /etc/nothing");
    EXPECT_EQ(fs::is_empty(live.path()), true) << "nothing is written before the paths are checked";
}

// Without ignoreErrors the first obstacle ends the restore; with it, the obstacle and what depends
// on it are skipped and the rest is restored.
TEST_F(TreeRestorerTest, IgnoreErrorsSkipsWhatCantBeCreatedWithItsLinksAndContents) {
    makeFolder(root_);
    writeFile(root_ + "/a-first", "linked");
    ASSERT_EQ(::link((root_ + "/a-first").c_str(), (root_ + "/b-second").c_str()), 0);
    makeFolder(root_ + "/d");
    writeFile(root_ + "/d/inside", "in a folder that can't be made");
    writeFile(root_ + "/z", "fine");
    BackupRecord full = backUp(BackupType::kFull);

    // Entries in the way of the restore.
    auto obstruct = [](const std::string& target) {
        // Each entry is of the other kind than the one in the backup: a folder where a file goes,
        // and a file where a folder goes.
        makeFolder(target + "/a-first");
        writeFile(target + "/d", "a file where the folder goes");
    };
    TempFolder failing;
    obstruct(failing.path());
    // No paths are given, so this is a whole restore, which creates entries and does not replace
    // those it finds; hence "File exists".
    Status status = restore(full.id, failing.path());
    EXPECT_EQ(status.message(), "can't restore /a-first: File exists");

    TempFolder target;
    obstruct(target.path());
    RestoreOptions options;
    options.ignoreErrors = true;
    status = restore(full.id, target.path(), options);
    ASSERT_TRUE(status.ok()) << status.message();
    // b-second is skipped because the file it would link to was not made, although nothing is in
    // its own way. d/inside gets no warning and no count of its own: the one for /d covers it.
    EXPECT_EQ(observer_.warnings, (std::vector<std::string>{
                                      "can't restore /a-first: File exists",
                                      "can't restore /b-second: the file it links to was not restored",
                                      "can't restore /d: File exists",
                                  }));
    EXPECT_EQ(stats_.skipped, 3u);
    std::string contents;
    ASSERT_TRUE(base::readFile(target / "z", &contents).ok());
    EXPECT_EQ(contents, "fine");
    EXPECT_FALSE(fs::exists(target / "b-second"));
}

// Makes a file immutable when the file system and the process's powers allow it.
bool makeImmutable(const std::string& path, bool on) {
    // Reading rights are enough to change the flags, so this also works for turning the flag off
    // again on a file that can't be written.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    // The flags were read first and one bit is changed in them, so the file's other flags stay
    // set.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// Entries that can't be replaced end a restore into a live tree with kBusy, unless skipLocked
// turns each into a warning and leaves the live entry as it is.
TEST_F(TreeRestorerTest, SkipLockedSkipsWhatCantBeReplaced) {
    makeFolder(root_);
    writeFile(root_ + "/a-folder-in-the-way", "file in the backup");
    writeFile(root_ + "/b-immutable", "file in the backup");
    writeFile(root_ + "/c-plain", "file in the backup");
    BackupRecord full = backUp(BackupType::kFull);

    TempFolder live;
    makeFolder(live / "a-folder-in-the-way");
    // A folder with something in it can't simply be swapped for a file.
    writeFile(live / "a-folder-in-the-way/x", "keeps it from going");
    writeFile(live / "b-immutable", "locked");
    writeFile(live / "c-plain", "damaged");
    // Whether this works depends on the file system and on privileges, so the expectations below
    // follow the result instead of demanding it.
    const bool immutable = makeImmutable(live / "b-immutable", true);
    std::vector<std::string> expected = {"can't replace /a-folder-in-the-way: Is a directory"};
    if (immutable) expected.push_back("can't replace /b-immutable: Operation not permitted");

    RestoreOptions options;
    // Selecting "/" makes this a restore into a live tree, which replaces what it finds. With no
    // paths it would stop at the first name already taken, as the ignoreErrors test shows.
    options.paths = {"/"};
    Status status = restore(full.id, live.path(), options);
    EXPECT_TRUE(status.is(ErrorCode::kBusy)) << status.message();
    // Only the first obstacle is reported, as the restore stops there.
    EXPECT_EQ(status.message(), expected.front());

    options.skipLocked = true;
    status = restore(full.id, live.path(), options);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(observer_.warnings, expected);
    EXPECT_EQ(stats_.skipped, expected.size());
    std::string contents;
    ASSERT_TRUE(base::readFile(live / "c-plain", &contents).ok());
    EXPECT_EQ(contents, "file in the backup");
    ASSERT_TRUE(base::readFile(live / "b-immutable", &contents).ok());
    // If the flag could not be set, b-immutable is an ordinary file and must have been replaced.
    EXPECT_EQ(contents, immutable ? "locked" : "file in the backup");
    EXPECT_TRUE(fs::is_directory(live / "a-folder-in-the-way"));
    // An immutable file can't be deleted, not even by root, so the flag has to go before the
    // folder can be cleaned up.
    if (immutable) makeImmutable(live / "b-immutable", false);
    EXPECT_EQ(leftoverTemporaries(live.path()), std::vector<std::string>());
}

TEST_F(TreeRestorerTest, CancelStopsTheRestore) {
    makeFolder(root_);
    // Many small files and then one of 48 MiB, so cancelling can be tried both at the very start
    // and within the data of a single file.
    for (int i = 0; i < 600; ++i) writeFile(root_ + "/f" + std::to_string(i), "small");
    writeFile(root_ + "/huge", pattern(48 << 20, 9));
    BackupRecord full = backUp(BackupType::kFull, 0);

    // The callback gets the last percent reported, so the second case lets the restore begin and
    // stops it on the way.
    const std::vector<std::pair<std::string, std::function<bool(int)>>> cases = {
        {"at once", [](int) { return true; }},
        {"in the middle of a file", [](int percent) { return percent >= 20; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Set only after the backup and for one case at a time; each restore starts with no
        // percents, so the second case isn't affected by the first.
        observer_.cancel = c.second;
        TempFolder target;
        Status status = restore(full.id, target.path());
        EXPECT_TRUE(status.is(ErrorCode::kCancelled)) << status.message();
        // The big file alone has 48 MiB, so a count below 40 MiB shows that the restore stopped
        // before the end of it instead of finishing and then reporting a cancel.
        EXPECT_LT(stats_.bytes, 40u << 20);
    }
}

// Folders are told by the "40" that starts their description, the octal type of a folder's mode,
// as in 40755. A regular file's mode starts with 100 instead.
Tree withoutFolders(const Tree& tree) {
    Tree rest;
    for (const auto& entry : tree)
        if (entry.second.rfind("40", 0) != 0) rest.insert(entry);
    return rest;
}

// Flips three bytes of a backup's archive at `at` (negative: from its end).
void flipBytes(const std::string& archive, long at) {
    std::string bytes;
    ASSERT_TRUE(base::readFile(archive, &bytes).ok());
    // For 100 bytes and -3 this gives 97, so bytes 97 to 99 are flipped. A text that find() didn't
    // locate arrives as -1; the loop then runs past the end, at() throws, and the archive is left
    // unwritten.
    size_t first = at >= 0 ? static_cast<size_t>(at) : bytes.size() - static_cast<size_t>(-at);
    // Exclusive-or with 0x20 changes every byte it meets, so the damage is certain: "loc" becomes
    // "LOC". The length stays the same.
    for (size_t i = first; i < first + 3; ++i) bytes.at(i) ^= 0x20;
    ASSERT_TRUE(base::writeFileAtomically(archive, bytes, 0600).ok());
}

// Damage has to fail the restore even with the lenient options, since it is no mere obstacle to
// skip. A live file must keep its contents until the new ones have proved right.
TEST_F(TreeRestorerTest, DamagedDataFailsTheRestoreAndNeverTakesALiveFilesPlace) {
    makeFolder(root_);
    makeFolder(root_ + "/etc");
    writeFile(root_ + "/etc/hosts", "127.0.0.1 localhost\n");
    writeFile(root_ + "/etc/motd", "welcome\n");
    writeFile(root_ + "/linked", "shared by two names\n");
    ASSERT_EQ(::link((root_ + "/linked").c_str(), (root_ + "/linked2").c_str()), 0);
    // Bytes of two files' data flipped in a plain tar; the checksum of a zstd frame, whose data is whole.
    BackupRecord plain = backUp(BackupType::kFull, 0);
    std::string bytes;
    // Without compression a file's contents stand in the archive as they are, so a text search
    // finds the place to damage.
    ASSERT_TRUE(base::readFile(storage_->archivePath(plain), &bytes).ok());
    // Flipping keeps the length, so `bytes`, read before the first flip, still gives the right
    // offset for the second. flipBytes reads the file anew each time, so both flips stay in.
    flipBytes(storage_->archivePath(plain), static_cast<long>(bytes.find("localhost")));
    flipBytes(storage_->archivePath(plain), static_cast<long>(bytes.find("by two names")));
    BackupRecord zstd = backUp(BackupType::kFull, 1);
    // A zstd frame with a checksum ends in its 4 bytes, so the last three bytes of the archive
    // belong to it.
    flipBytes(storage_->archivePath(zstd), -3);

    const std::string plainDamaged = "the archive of backup " + plain.id + " is damaged: ";
    struct Case {
        std::string name;
        // A reference, because the loop tells the two backups apart by address. Both have to
        // outlive the cases.
        const BackupRecord& backup;
        std::vector<std::string> paths;  // empty: the whole tree into a new folder
        bool lenient;                    // ignoreErrors and skipLocked
        std::string error;
    };
    // The lenient cases expect the same errors as the strict ones. For /linked2 the data stands in
    // the archive under another name, but the error names the path that was being restored.
    const std::vector<Case> cases = {
        {"the whole tree", plain, {}, false, plainDamaged + "/etc/hosts does not match its recorded digest"},
        {"the whole tree, ignoring errors",
         plain,
         {},
         true,
         plainDamaged + "/etc/hosts does not match its recorded digest"},
        {"a file into a live tree",
         plain,
         {"/etc/hosts"},
         false,
         plainDamaged + "/etc/hosts does not match its recorded digest"},
        {"a folder into a live tree, skipping what can't be replaced",
         plain,
         {"/etc"},
         true,
         plainDamaged + "/etc/hosts does not match its recorded digest"},
        {"a hard link whose first name is not restored",
         plain,
         {"/linked2"},
         false,
         plainDamaged + "/linked2 does not match its recorded digest"},
        {"a zstd frame with a wrong checksum",
         zstd,
         {},
         false,
         "the archive of backup " + zstd.id + " is damaged: its data does not match its checksum"},
        {"a zstd frame with a wrong checksum, into a live tree",
         zstd,
         {"/"},
         true,
         "the archive of backup " + zstd.id + " is damaged: its data does not match its checksum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder target;
        // Only a selection goes into a tree with live files. A whole restore gets an empty folder,
        // as its names must be free.
        if (!c.paths.empty()) {
            makeFolder(target / "etc");
            for (const char* file : {"/etc/hosts", "/etc/motd", "/linked2"})
                writeFile(target.path() + file, "live\n");
        }
        // Taken after the live files are written, so it is the state that a failed restore has to
        // leave behind.
        const Tree before = describeTree(target.path());
        RestoreOptions options;
        options.paths = c.paths;
        options.ignoreErrors = c.lenient;
        options.skipLocked = c.lenient;
        Status status = restore(c.backup.id, target.path(), options);
        EXPECT_EQ(status.message(), c.error);
        // Damage must not be turned into a warning, which is what the lenient options do with
        // obstacles.
        EXPECT_EQ(observer_.warnings, std::vector<std::string>());
        EXPECT_EQ(leftoverTemporaries(target.path()), std::vector<std::string>());
        // A frame's checksum comes at its end, after every file checked out; a file that did not is not
        // there.
        if (&c.backup != &plain) continue;
        if (c.paths.empty()) {
            EXPECT_FALSE(fs::exists(target / "etc/hosts"));
        } else {
            // The folders' times show the file written beside its name and removed; the files are as they
            // were.
            EXPECT_EQ(withoutFolders(describeTree(target.path())), withoutFolders(before));
        }
    }

    // An index without digests (made before they were recorded) restores the file as before.
    sqlite3* db = nullptr;
    // Changes the storage's own index in place, so the restore below reads it like any other.
    ASSERT_EQ(sqlite3_open(storage_->indexPath(plain.id).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE entries SET digest = NULL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    TempFolder target;
    Status status = restore(plain.id, target.path());
    ASSERT_TRUE(status.ok()) << status.message();
    std::string hosts;
    ASSERT_TRUE(base::readFile(target / "etc/hosts", &hosts).ok());
    // With no digest to compare against, the flipped bytes are restored and the call succeeds.
    EXPECT_NE(hosts, "127.0.0.1 localhost\n");
}

// A large file is hashed beside its writing, a block at a time: damage in its last block still fails it.
TEST_F(TreeRestorerTest, DamageDeepInALargeFileFailsItsRestore) {
    makeFolder(root_);
    std::string big(3 << 20, 'a');
    // Six bytes replace six, so the file keeps its size of 3 MiB. The marker starts 1000 bytes
    // before the end, far from the start of the data.
    big.replace(big.size() - 1000, 6, "marker");
    writeFile(root_ + "/big", big);
    BackupRecord plain = backUp(BackupType::kFull, 0);
    std::string bytes;
    ASSERT_TRUE(base::readFile(storage_->archivePath(plain), &bytes).ok());
    // Turns "marker" into "MARker" in the archive, and changes nothing else.
    flipBytes(storage_->archivePath(plain), static_cast<long>(bytes.find("marker")));
    for (const std::vector<std::string>& paths :
         {std::vector<std::string>{}, std::vector<std::string>{"/big"}}) {
        SCOPED_TRACE(paths.empty() ? "the whole tree" : "the file into a live tree");
        TempFolder target;
        RestoreOptions options;
        options.paths = paths;
        Status status = restore(plain.id, target.path(), options);
        EXPECT_EQ(status.message(), "the archive of backup " + plain.id +
                                        " is damaged: /big does not match its recorded digest");
        // By the time the damage is found nearly all the data has been written, yet the file must
        // not be left under its name in either way of restoring.
        EXPECT_FALSE(fs::exists(target / "big"));
    }
}

// --- Hostile input
// ------------------------------------------------------------------------------------------

struct HostileEntry {
    // Written as it stands, so it may be absolute or lead upwards with "..".
    std::string name;
    // One of libarchive's AE_IF constants.
    mode_t type;
    std::string data;      // a file's contents or a symlink's target
    std::string hardlink;  // a hard link to this name
};

// Writes a plain pax archive of the entries.
void writeArchive(const std::string& path, const std::vector<HostileEntry>& entries) {
    // Goes through libarchive directly, not through the archiver under the storage, so entries can
    // hold names and links that a backup of a real tree would not have.
    struct archive* a = archive_write_new();
    archive_write_set_format_pax(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const HostileEntry& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.data.c_str());
        // A tar header states the size ahead of the data, so it has to be set before the header is
        // written. Hard links, folders and symlinks carry no data and get no size.
        if (e.type == AE_IFREG && e.hardlink.empty())
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && e.hardlink.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Hands out the same file whichever backup is asked for, so an archive can be used without a
// storage around it.
class SingleFileOpener : public ArchiveOpener {
public:
    explicit SingleFileOpener(std::string path) : path_(std::move(path)) {}
    Status open(const BackupRecord&, std::unique_ptr<ArchiveSource>* source) override {
        return FileArchiveSource::open(path_, source);
    }

private:
    std::string path_;
};

// Pairs hand-written archives with hand-written indexes that try to lead a restore out of its
// target. Whatever status comes back, a file in another folder has to stay untouched. The second
// half feeds broken archives through the storage and expects errors that name the backup.
TEST_F(TreeRestorerTest, HostileArchivesAndIndexesNeverWriteOutsideTheTarget) {
    TempFolder scratch;
    TempFolder outside;
    writeFile(outside / "victim", "untouched");
    const std::string archive = scratch / "archive.tar";
    const std::string index = scratch / "index.db";
    BackupRecord backup;
    // The same id goes into the index as its own id and as the holder of its entries, so the
    // restore looks for them all in the one archive.
    backup.id = "H1";
    using Entries = std::vector<HostileEntry>;
    struct Case {
        std::string name;
        Entries archive;
        std::vector<std::pair<std::string, EntryKind>> index;        // the view, held by H1
        std::vector<std::pair<std::string, std::string>> hardlinks;  // index entries' hard link paths
        std::string error;  // the restore's error; empty: it succeeds
    };
    // An absolute path. The hard link case cuts off its first character for the index, whose paths
    // have no slash in front.
    const std::string victim = outside / "victim";
    // The index decides what is restored: names that stand only in the archive are passed over, so
    // the first case succeeds. In the others index and archive disagree, the index itself names a
    // path outside, or a symlink stands where a folder is needed.
    const std::vector<Case> cases = {
        {"names leading out of the tree are no entries of the view",
         {{"./", AE_IFDIR, "", ""},
          {"../escaped", AE_IFREG, "x", ""},
          {victim, AE_IFREG, "overwritten", ""},
          {"ok", AE_IFREG, "fine", ""}},
         {{".", EntryKind::kDirectory}, {"ok", EntryKind::kFile}},
         {},
         ""},
        {"an index that names a path out of the tree",
         {{"./", AE_IFDIR, "", ""}},
         {{".", EntryKind::kDirectory}, {"../escaped", EntryKind::kFile}},
         {},
         "the entry index " + index + " holds an unsafe path: ../escaped"},
        {"a symlink on the way to a file",
         {{"./", AE_IFDIR, "", ""},
          {"link", AE_IFLNK, outside.path(), ""},
          {"link/victim", AE_IFREG, "x", ""}},
         {{".", EntryKind::kDirectory}, {"link", EntryKind::kSymlink}, {"link/victim", EntryKind::kFile}},
         {},
         "can't restore /link/victim: can't open /link: Not a directory"},
        {"a hard link to a file outside",
         {{"./", AE_IFDIR, "", ""}, {"h", AE_IFREG, "", victim}},
         {{".", EntryKind::kDirectory}, {"h", EntryKind::kFile}},
         {{"h", victim.substr(1)}},
         "the archive of backup H1 is damaged: /h links to " + victim + ", which it lacks"},
        {"an entry of another kind than its index says",
         {{"./", AE_IFDIR, "", ""}, {"f", AE_IFLNK, victim, ""}},
         {{".", EntryKind::kDirectory}, {"f", EntryKind::kFile}},
         {},
         "the archive of backup H1 is damaged: /f is not of the kind its index says"},
        {"an entry the archive lacks",
         {{"./", AE_IFDIR, "", ""}},
         {{".", EntryKind::kDirectory}, {"missing", EntryKind::kFile}},
         {},
         "the archive of backup H1 is damaged: /missing is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeArchive(archive, c.archive);
        {
            std::unique_ptr<EntryIndexWriter> writer;
            ASSERT_TRUE(EntryIndexWriter::create(index, "H1", "", IndexScope::kChanges, &writer).ok());
            for (const auto& e : c.index) {
                IndexEntry entry;
                entry.path = e.first;
                entry.kind = e.second;
                entry.mode = 0755;
                entry.holderId = "H1";
                // Gives an entry its link path when the case lists one; the other entries have
                // none.
                for (const auto& link : c.hardlinks)
                    if (link.first == e.first) entry.hardlink = link.second;
                ASSERT_TRUE(writer->add(entry).ok());
            }
            ASSERT_TRUE(writer->finish().ok());
        }
        for (bool ignoreErrors : {false, true}) {
            TempFolder target;
            SingleFileOpener opener(archive);
            RestoreOptions options;
            options.ignoreErrors = ignoreErrors;
            Status status = restoreTree({backup}, singleIndex(index), &opener, target.path(), options,
                                        &observer_, &stats_);
            // ignoreErrors excuses only errors that start with "can't restore", which here is the
            // symlink case. A damaged archive or an unsafe path in the index fails the restore
            // with or without it.
            if (c.error.empty() || (ignoreErrors && c.error.rfind("can't restore", 0) == 0)) {
                EXPECT_TRUE(status.ok()) << status.message();
            } else {
                EXPECT_EQ(status.message(), c.error);
            }
            // Where "../escaped" would land if it were taken relative to the target; the next
            // check covers the folder of the archive and the index.
            EXPECT_FALSE(fs::exists(target.path() + "/../escaped"));
            EXPECT_FALSE(fs::exists(scratch / "escaped"));
            // The folder itself and the victim: nothing was added beside it.
            EXPECT_EQ(describeTree(outside.path()).size(), 2u);
            std::string contents;
            ASSERT_TRUE(base::readFile(victim, &contents).ok());
            EXPECT_EQ(contents, "untouched");
        }
    }

    // Damaged archives: a clear error, never a crash.
    makeFolder(root_);
    writeFile(root_ + "/data", pattern(2 << 20, 4));
    BackupRecord full = backUp(BackupType::kFull);
    std::string bytes;
    ASSERT_TRUE(base::readFile(storage_->archivePath(full), &bytes).ok());
    // All made from one good copy, so each round replaces the archive and the damages don't add
    // up. The garbled one keeps its length, with bytes 100 to 5099 overwritten, and needs an
    // archive of at least 5100 bytes.
    const std::vector<std::pair<std::string, std::string>> damages = {
        {"cut in the middle", bytes.substr(0, bytes.size() / 2)},
        {"garbled", bytes.substr(0, 100) + std::string(5000, 'x') + bytes.substr(5100)},
        {"not an archive", "hello, world, this is not a tar archive at all"},
        {"empty", ""},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.first);
        ASSERT_TRUE(base::writeFileAtomically(storage_->archivePath(full), damage.second, 0600).ok());
        TempFolder target;
        Status status = restore(full.id, target.path());
        EXPECT_FALSE(status.ok());
        // The reader of the message has to learn which backup is broken, whatever the kind of
        // damage.
        EXPECT_NE(status.message().find("backup " + full.id), std::string::npos) << status.message();
    }
    // An archive that is gone is told apart from a damaged one by its error code.
    ASSERT_EQ(::unlink(storage_->archivePath(full).c_str()), 0);
    TempFolder target;
    Status status = restore(full.id, target.path());
    EXPECT_TRUE(status.is(ErrorCode::kNotFound)) << status.message();
}

TEST_F(TreeRestorerTest, TreesDeeperThanAPathCanNameAndWideFoldersRestoreWithAFewDescriptors) {
    // Each level adds at least a slash and one character, so the deepest path has 6000 bytes or
    // more, over the 4096 that Linux accepts in one call. Such a tree can only be walked folder by
    // folder.
    const int depth = 3000;
    const size_t width = 100000;
    makeDeepTree(root_, depth);
    makeWideFolder(root_ + "/wide", static_cast<int>(width));
    TempFolder target;
    {
        // Holds for the backups and both restores. With 64 descriptors, one kept open per level
        // would run out long before level 3000. The checks come after the block, free of the
        // limit.
        DescriptorLimit limit(64);
        BackupRecord full = backUp(BackupType::kFull, 1, false);
        // Nothing changed since the full backup, so the restore below needs only the full backup's
        // archive.
        BackupRecord incremental = backUp(BackupType::kIncremental, 1, false);
        Status status = restore(incremental.id, target.path());
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(opener_.opened, std::vector<std::string>{full.id});
        // Into a live tree, replacing what is there.
        RestoreOptions options;
        // /wide is not selected, so the count further down still checks what the first restore
        // wrote, and that this one left it alone.
        options.paths = {"/d", "/link"};
        status = restore(full.id, target.path(), options);
        ASSERT_TRUE(status.ok()) << status.message();
    }
    EXPECT_EQ(describeDeepTree(target.path()), "depth 3000, f: bottom, linked");
    EXPECT_EQ(countEntries(target / "wide"), width);
    // Covers only the second restore, as each one clears the warnings of the one before.
    EXPECT_TRUE(observer_.warnings.empty());
}

}  // namespace
}  // namespace store
