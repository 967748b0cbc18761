/*
 * Backs up small trees with archiveTree and checks the archives with the real tar and zstd tools
 * and the indexes with the store's own readers. A test builds its tree under root_, may set
 * onProgress_ and cancel_, and then calls backup(), which puts ID.tar and ID.index side by side in
 * store_. After that, stats_ and observer_ describe the latest run alone. An incremental backup
 * finds its base by id in the same folder, so the base has to be made first. The progress hook
 * also lets tests change the tree in the middle of a run.
 */
#include "store/tree_archiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/file_util.h"
#include "store/chain_index.h"
#include "store/entry_index.h"
#include "store/file_sink.h"
#include "temp_folder.h"
#include "tree_fixture.h"

namespace store {
namespace {

using base::ErrorCode;
using base::Status;
using namespace tree_fixture;

// The archive's entry names, in order, as GNU tar reads them.
std::vector<std::string> tarList(const std::string& archive, bool compressed = true) {
    // Literal quoting makes tar print names byte for byte, so they can be compared with the
    // expected strings. Anything on stderr is a failure here, so a tree with names that are not
    // UTF-8, about which tar warns, has to be listed without this helper.
    Outcome outcome =
        shell(std::string("tar ") + (compressed ? "--zstd " : "") + "--quoting-style=literal -tf " + archive);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    return base::splitLines(outcome.out);
}

// The whole view of the backup whose index is at `path` (".../ID.index", beside its chain's indexes), and
// the deletions its own index records.
std::vector<IndexEntry> readIndex(const std::string& path, std::vector<std::string>* deletions = nullptr) {
    // For "/x/F1.index" the folder is "/x", the name "F1.index" and the id handed to the reader
    // "F1". The path must therefore contain a slash and end in ".index".
    const std::string folder = path.substr(0, path.rfind('/'));
    const std::string name = path.substr(folder.size() + 1);
    std::unique_ptr<ChainIndexReader> reader;
    Status status = ChainIndexReader::open(
        name.substr(0, name.size() - std::string(".index").size()),
        [&folder](const std::string& id, std::string* found) {
            *found = folder + "/" + id + ".index";
            return Status();
        },
        &reader);
    // The chain reader gives the merged view, while the deletions come from this backup's own
    // index, so that file is opened a second time by itself.
    std::unique_ptr<EntryIndexReader> own;
    if (status.ok()) status = EntryIndexReader::open(path, &own);
    EXPECT_TRUE(status.ok()) << status.message();
    std::vector<IndexEntry> entries;
    // The failure is already recorded; returning here keeps the loops from using a reader that was
    // not opened.
    if (!status.ok()) return entries;
    for (;;) {
        IndexEntry entry;
        bool found = false;
        EXPECT_TRUE(reader->next(&entry, &found).ok());
        if (!found) break;
        entries.push_back(entry);
    }
    // Without a `deletions` vector the condition is false at once and nothing is read; with one,
    // the loop ends at the break. The loop's own `path` hides the parameter.
    for (std::string path; deletions != nullptr;) {
        bool found = false;
        EXPECT_TRUE(own->nextDeletion(&path, &found).ok());
        if (!found) break;
        deletions->push_back(path);
    }
    return entries;
}

std::vector<std::string> pathsOf(const std::vector<IndexEntry>& entries) {
    std::vector<std::string> paths;
    for (const IndexEntry& entry : entries) paths.push_back(entry.path);
    return paths;
}

// --- Running the archiver ---------------------------------------------------------------------------------

class RecordingObserver : public ArchiveObserver {
public:
    void progress(int percent, const std::string& text) override {
        percents.push_back(percent);
        texts.insert(text);
        // Called after the percentage is recorded, so a hook that changes the tree or asks for a
        // cancel runs with this report already in `percents`.
        if (onProgress) onProgress(percent);
    }
    void warning(const std::string& text) override { warnings.push_back(text); }
    bool cancelled() override { return cancel && cancel(); }

    std::vector<int> percents;
    // A set drops repeats, so finding a single element in it shows that all reports had the same
    // text.
    std::set<std::string> texts;
    std::vector<std::string> warnings;
    std::function<void(int)> onProgress;
    std::function<bool()> cancel;
};

class TreeArchiverTest : public ::testing::Test {
protected:
    std::string archivePath(const std::string& id) const { return store_ / (id + ".tar"); }
    std::string indexPath(const std::string& id) const { return store_ / (id + ".index"); }

    // Backs `root_` up as backup `id`, on top of backup `base` unless it is empty.
    Status backup(const std::string& id, const std::string& base, ArchiveOptions options = ArchiveOptions()) {
        // The ids, the index lookup and the phase text are set here, over whatever the caller
        // passed; the other options, such as compression or excludes, stay as given.
        options.backupId = id;
        options.baseId = base;
        options.locateIndex = [this](const std::string& backupId, std::string* path) {
            *path = indexPath(backupId);
            return Status();
        };
        options.phaseText = "Backing up container 101";
        std::unique_ptr<FileSink> sink;
        Status status = FileSink::create(archivePath(id), &sink);
        if (!status.ok()) return status;
        // Starting from a new observer and new counters keeps one run's results out of the next.
        // The assignment also clears the hooks, which is why they live in the fixture and are
        // copied in for each run; a test must set them before it calls backup().
        observer_ = RecordingObserver();
        observer_.onProgress = onProgress_;
        observer_.cancel = cancel_;
        stats_ = ArchiveStats();
        return archiveTree(root_, indexPath(id), options, sink.get(), &observer_, &stats_);
    }

    TempFolder tree_;
    TempFolder store_;
    // Built from tree_, so it has to be declared after it. The folder itself does not exist until
    // a test makes it, and the backups go to a separate temporary folder, so they never become
    // part of the tree.
    const std::string root_ = tree_ / "private";
    RecordingObserver observer_;
    ArchiveStats stats_;
    std::function<void(int)> onProgress_;
    std::function<bool()> cancel_;
};

// --- Full backups -----------------------------------------------------------------------------------------

TEST_F(TreeArchiverTest, FullBackupExtractsWithTarIntoTheSameTree) {
    // Device nodes, changes of owner and trusted attributes need root. Both the setup and the
    // expectations for them depend on this flag, so the test also runs for an ordinary user with a
    // smaller tree.
    const bool root = ::geteuid() == 0;
    makeFolder(root_, 0751);
    makeFolder(root_ + "/a", 0700);
    writeFile(root_ + "/a/b", "hello", 0640);
    setXattr(root_ + "/a/b", "user.color", "blue");
    // This changes the mode given above: once an ACL has a mask, the group bits show the mask. The
    // 0640 becomes 0660, although the owning group's own entry still grants just 4.
    setXattr(root_ + "/a/b", "system.posix_acl_access",
             aclXattr({{kUserObj, 6, kNoId},
                       {kUser, 6, 4242},
                       {kGroupObj, 4, kNoId},
                       {kMask, 6, kNoId},
                       {kOther, 0, kNoId}}));
    setXattr(root_ + "/a", "user.folder", std::string("bin\0ary", 7));
    setXattr(root_ + "/a", "system.posix_acl_default",
             aclXattr({{kUserObj, 7, kNoId},
                       {kUser, 5, 4242},
                       {kGroupObj, 5, kNoId},
                       {kMask, 5, kNoId},
                       {kOther, 0, kNoId}}));
    writeFile(root_ + "/a/b!", "", 04755);
    writeFile(root_ + "/a-c", pattern(300000, 1));
    ASSERT_EQ(::symlink("a/b", (root_ + "/a.b").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (root_ + "/abs").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root_ + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
    writeFile(root_ + "/hard1", "linked");
    ASSERT_EQ(::link((root_ + "/hard1").c_str(), (root_ + "/hard2").c_str()), 0);
    makeFolder(root_ + "/empty");
    makeFolder(root_ + "/d1");
    makeFolder(root_ + "/d1/d2");
    writeFile(root_ + "/d1/d2/deep", "deep");
    makeSparse(root_ + "/sparse", 8 << 20, 4 << 20, "data in the middle");
    writeFile(root_ + "/\xc3\xa9t\xc3\xa9", "utf-8 name");
    writeFile(root_ + "/lat\xe9n", "latin-1 name");
    {
        // Binding leaves a socket node in the tree. It is missing from `expected`, and the list of
        // warnings must be empty at the end, so sockets have to be passed over silently.
        int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s/sock", root_.c_str());
        ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        ::close(sock);
    }
    if (root) {
        ASSERT_EQ(::mknod((root_ + "/dev").c_str(), S_IFCHR | 0620, makedev(1, 3)), 0);
        ASSERT_EQ(::mknod((root_ + "/disk").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
        ASSERT_EQ(::lchown((root_ + "/a").c_str(), 1234, 5678), 0);
        ASSERT_EQ(::lchown((root_ + "/a/b").c_str(), 1234, 5678), 0);
        ASSERT_EQ(::lchown((root_ + "/a.b").c_str(), 99, 98), 0);
        ASSERT_EQ(::lchown(root_.c_str(), 100000, 100000), 0);
        setXattr(root_ + "/abs", "trusted.link", "on a symlink");
    }
    // Times are set once the tree is complete, because adding an entry to a folder moves the
    // folder's own time. The fractions of a second show whether nanoseconds survive.
    setMtime(root_ + "/a/b", 1234567890, 123456789);
    setMtime(root_ + "/a.b", 1000000000, 5);
    setMtime(root_ + "/a", 1500000000, 999999999);

    ASSERT_TRUE(backup("F1", "").ok());

    // A folder's contents follow it directly, before siblings whose names begin with the folder's
    // name. A plain comparison of whole paths would put "a-c" and "a.b" ahead of "a/b", since '-'
    // and '.' sort below '/'.
    std::vector<std::string> expected = {"./",  "a/",  "a/b",    "a/b!",       "a-c",     "a.b",
                                         "abs", "d1/", "d1/d2/", "d1/d2/deep", "dangling"};
    if (root) expected.insert(expected.end(), {"dev", "disk"});
    expected.insert(expected.end(),
                    {"empty/", "fifo", "hard1", "hard2", "lat\xe9n", "sparse", "\xc3\xa9t\xc3\xa9"});
    // GNU tar does not know the keyword that marks a name kept as bytes (not UTF-8); it warns and reads it
    // right.
    Outcome listed = shell("tar --zstd --quoting-style=literal -tf " + archivePath("F1"));
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(base::splitLines(listed.out), expected);
    for (const std::string& line : base::splitLines(listed.err))
        EXPECT_EQ(line, "tar: Ignoring unknown extended header keyword 'hdrcharset'");

    TempFolder restored;
    // By default tar restores just the user.* attributes; the include pattern brings back the
    // others too, such as trusted.link.
    Outcome extracted = shell("tar --zstd --xattrs --xattrs-include='*' --acls -xpf " + archivePath("F1") +
                              " -C " + restored.path());
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    std::map<std::string, std::string> original = describeTree(root_);
    EXPECT_EQ(describeTree(restored.path()), original);
    // Equal descriptions would prove nothing about holes or hard links if the source tree had
    // none, so the original is checked for both.
    EXPECT_NE(original["sparse"].find(" sparse"), std::string::npos) << original["sparse"];
    EXPECT_NE(original["hard2"].find("first=hard1"), std::string::npos) << original["hard2"];

    // The index lists the same entries in the same order, all held by this backup.
    std::vector<IndexEntry> index = readIndex(indexPath("F1"));
    ASSERT_EQ(index.size(), expected.size());
    for (size_t i = 0; i < index.size(); ++i) {
        // Tar marks folders with a trailing slash and calls the root "./"; the index stores "."
        // and "a".
        std::string name = expected[i] == "./" ? "." : expected[i];
        if (name.back() == '/') name.pop_back();
        EXPECT_EQ(index[i].path, name);
        EXPECT_EQ(index[i].holderId, "F1") << name;
    }
    std::map<std::string, IndexEntry> byPath;
    for (const IndexEntry& entry : index) byPath[entry.path] = entry;
    EXPECT_EQ(byPath["a.b"].kind, EntryKind::kSymlink);
    EXPECT_EQ(byPath["a.b"].linkTarget, "a/b");
    // Seconds and nanoseconds in one number: 1234567890 * 1000000000 + 123456789.
    EXPECT_EQ(byPath["a/b"].mtimeNs, 1234567890123456789);
    EXPECT_EQ(byPath["a/b"].mode, 0660u);  // the ACL's mask shows as the group's permissions
    EXPECT_EQ(byPath["a/b!"].mode, 04755u);
    EXPECT_EQ(byPath["fifo"].kind, EntryKind::kFifo);
    EXPECT_EQ(byPath["sparse"].size, 8 << 20);
    EXPECT_EQ(byPath["hard1"].hardlink, "");
    EXPECT_EQ(byPath["hard2"].hardlink, "hard1");
    EXPECT_EQ(byPath["hard2"].inode, byPath["hard1"].inode);
    if (root) {
        EXPECT_EQ(byPath["a/b"].uid, 1234u);
        EXPECT_EQ(byPath["a/b"].gid, 5678u);
        EXPECT_EQ(byPath["dev"].kind, EntryKind::kCharDevice);
        EXPECT_EQ(byPath["dev"].rdev, makedev(1, 3));
        EXPECT_EQ(byPath["disk"].kind, EntryKind::kBlockDevice);
    }

    EXPECT_EQ(stats_.entries, expected.size());
    EXPECT_EQ(stats_.archived, expected.size());
    EXPECT_EQ(stats_.deleted, 0u);
    // The second link and the sparse file's holes are not read, only its one block of data.
    EXPECT_EQ(stats_.bytes, 5u + 300000 + 6 + 4 + 4096 + 10 + 12);
    struct stat archive;
    ASSERT_EQ(::stat(archivePath("F1").c_str(), &archive), 0);
    EXPECT_EQ(stats_.archiveBytes, static_cast<uint64_t>(archive.st_size));

    ASSERT_FALSE(observer_.percents.empty());
    EXPECT_TRUE(std::is_sorted(observer_.percents.begin(), observer_.percents.end()));
    EXPECT_EQ(observer_.percents.front(), 0);
    EXPECT_EQ(observer_.percents.back(), 100);
    // With the order checked above, this leaves room for one report per value from 0 to 100, so
    // reporting for each block read would fail.
    EXPECT_LE(observer_.percents.size(), 101u);
    EXPECT_EQ(observer_.texts, std::set<std::string>{"Backing up container 101..."});
    EXPECT_EQ(observer_.warnings, std::vector<std::string>());
}

TEST_F(TreeArchiverTest, SparseFileHolesTakeNoRoomAndAreNotRead) {
    makeFolder(root_);
    const off_t size = 100 << 20;
    makeSparse(root_ + "/disk.img", size, 50 << 20, pattern(4096, 2));
    ArchiveOptions options;
    options.compression = 0;  // zstd would hide written zeros
    ASSERT_TRUE(backup("F1", "", options).ok());

    struct stat archive;
    ASSERT_EQ(::stat(archivePath("F1").c_str(), &archive), 0);
    // The file holds 4096 bytes of data in 100 MiB. The limit of 64 KiB leaves room for headers
    // and padding, but not for holes written out as zeros.
    EXPECT_LT(archive.st_size, 64 << 10);
    EXPECT_LT(stats_.bytes, 64u << 10);

    TempFolder restored;
    Outcome extracted = shell("tar -xpf " + archivePath("F1") + " -C " + restored.path());
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    struct stat file;
    ASSERT_EQ(::stat((restored / "disk.img").c_str(), &file), 0);
    EXPECT_EQ(file.st_size, size);
    // st_blocks counts units of 512 bytes, so this measures the room taken on disk: tar must have
    // made the holes again and not filled them with zeros. The cmp below then compares the
    // contents.
    EXPECT_LT(file.st_blocks * 512, 1 << 20);
    EXPECT_EQ(shell("cmp " + (restored / "disk.img") + " " + root_ + "/disk.img").exitCode, 0);
}

TEST_F(TreeArchiverTest, CompressionLevelsGiveZstdOrPlainTar) {
    makeFolder(root_);
    writeFile(root_ + "/text", std::string(200000, 'a'));
    for (int level : {0, 1, 2, 3}) {
        ArchiveOptions options;
        options.compression = level;
        options.threads = level;  // 0 is one worker per core
        std::string id = "L" + std::to_string(level);
        ASSERT_TRUE(backup(id, "", options).ok()) << level;
        std::string head;
        ASSERT_TRUE(base::readFile(archivePath(id), &head).ok());
        if (level == 0) {
            // A tar header has its magic at byte 257, while a zstd frame starts with its magic
            // number, so the first bytes tell the two formats apart. The sizes confirm it: 200000
            // equal letters stay whole in the plain archive and shrink to under 10000 bytes in the
            // others.
            EXPECT_EQ(head.substr(257, 5), "ustar");
            EXPECT_GT(head.size(), 200000u);
        } else {
            EXPECT_EQ(head.substr(0, 4), "\x28\xb5\x2f\xfd") << level;
            EXPECT_LT(head.size(), 10000u) << level;
        }
        EXPECT_EQ(tarList(archivePath(id), level > 0), (std::vector<std::string>{"./", "text"})) << level;
    }
    ArchiveOptions options;
    // One above the highest level accepted in the loop; it must be refused as an argument, not
    // lowered to 3.
    options.compression = 4;
    EXPECT_TRUE(backup("L4", "", options).is(ErrorCode::kInvalidArgument));
}

// SHA-256 of a file's contents as sha256sum reads them (holes as zeros).
std::string sha256sum(const std::string& path) {
    Outcome outcome = shell("sha256sum " + path);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    // The output is 64 hex digits followed by the file name, so the cut leaves the digest in the
    // form the index stores.
    return outcome.out.substr(0, 64);
}

// Each entry's digest by path.
std::map<std::string, std::string> digestsOf(const std::string& index) {
    std::map<std::string, std::string> digests;
    for (const IndexEntry& entry : readIndex(index)) digests[entry.path] = entry.digest;
    return digests;
}

TEST_F(TreeArchiverTest, TheIndexRecordsTheDigestOfEveryFilesContents) {
    makeFolder(root_);
    writeFile(root_ + "/text", "some text\n");
    writeFile(root_ + "/big", pattern(3 << 20, 6));
    writeFile(root_ + "/empty", "");
    makeSparse(root_ + "/sparse", 16 << 20, 4 << 20, "data between holes");
    writeFile(root_ + "/linked", "one file, three names");
    ASSERT_EQ(::link((root_ + "/linked").c_str(), (root_ + "/linked2").c_str()), 0);
    ASSERT_EQ(::link((root_ + "/linked").c_str(), (root_ + "/linked3").c_str()), 0);
    ASSERT_EQ(::symlink("text", (root_ + "/symlink").c_str()), 0);
    ASSERT_TRUE(backup("F1", "").ok());

    // The root folder and the symlink have no contents to digest and keep an empty string. Each
    // name of the hard-linked file carries the digest, not just the first, and the sparse file's
    // digest counts its holes as zeros.
    std::map<std::string, std::string> expected = {{".", ""}, {"symlink", ""}};
    for (const char* file : {"text", "big", "empty", "sparse", "linked", "linked2", "linked3"})
        expected[file] = sha256sum(root_ + "/" + file);
    EXPECT_EQ(digestsOf(indexPath("F1")), expected);

    // Unchanged entries keep their base's digest without being read; changed ones get a new one.
    ::usleep(20000);  // past the file system's timestamp granularity
    writeFile(root_ + "/text", "other text\n");
    expected["text"] = sha256sum(root_ + "/text");
    ASSERT_TRUE(backup("I1", "F1").ok());
    // Just the 11 bytes of "other text\n"; the 3 MiB of /big are not read again.
    EXPECT_EQ(stats_.bytes, 11u);
    EXPECT_EQ(digestsOf(indexPath("I1")), expected);
}

TEST_F(TreeArchiverTest, ZstdNoticesBytesFlippedInsideTheFrame) {
    makeFolder(root_);
    const std::string random = pattern(1 << 20, 7);  // stored as it is: damage there still decodes
    writeFile(root_ + "/random", random);
    ASSERT_TRUE(backup("F1", "").ok());
    std::string bytes;
    ASSERT_TRUE(base::readFile(archivePath("F1"), &bytes).ok());
    // The search succeeds only if zstd stored this stretch uncompressed, which the assertion below
    // makes sure of. Flipping bits there leaves the frame's structure intact, so the checksum of
    // the contents is what has to reveal the damage.
    size_t at = bytes.find(random.substr(random.size() / 2, 64));
    ASSERT_NE(at, std::string::npos);
    for (size_t i = 0; i < 3; ++i) bytes[at + i] ^= 0x20;
    ASSERT_TRUE(base::writeFileAtomically(archivePath("F1"), bytes, 0600).ok());
    Outcome tested = shell("zstd -tq " + archivePath("F1"));
    EXPECT_NE(tested.exitCode, 0);
    EXPECT_NE(tested.err.find("checksum"), std::string::npos) << tested.err;
}

// --- Changes ----------------------------------------------------------------------------------------------

TEST_F(TreeArchiverTest, IncrementalTakesExactlyTheChangesAndTheIndexTheWholeView) {
    makeFolder(root_);
    makeFolder(root_ + "/a");
    writeFile(root_ + "/a/keep.txt", "keep");
    writeFile(root_ + "/a/mod.txt", "before");
    writeFile(root_ + "/a/chmod.txt", "mode");
    makeFolder(root_ + "/del");
    writeFile(root_ + "/del/x", "x");
    writeFile(root_ + "/del/y", "y");
    writeFile(root_ + "/gone.txt", "gone");
    makeFolder(root_ + "/sub");
    makeFolder(root_ + "/sub/deep");
    writeFile(root_ + "/sub/deep/file", "deep");
    writeFile(root_ + "/top.txt", "top");
    ASSERT_TRUE(backup("F1", "").ok());
    // The root, the folders a, del, sub and sub/deep, and eight files.
    EXPECT_EQ(stats_.archived, 13u);

    ::usleep(20000);  // past the file system's timestamp granularity
    writeFile(root_ + "/a/mod.txt", "after, longer");
    ASSERT_EQ(::chmod((root_ + "/a/chmod.txt").c_str(), 0600), 0);
    std::filesystem::remove_all(root_ + "/del");
    ASSERT_EQ(::unlink((root_ + "/gone.txt").c_str()), 0);
    writeFile(root_ + "/a/new.txt", "new");
    makeFolder(root_ + "/newdir");
    writeFile(root_ + "/newdir/n", "n");
    ASSERT_TRUE(backup("I1", "F1").ok());

    // Folders are entries too: the root and a/ are taken again because names were added or removed
    // in them, which moves their times. sub/ was not touched and stays out.
    EXPECT_EQ(tarList(archivePath("I1")), (std::vector<std::string>{"./", "a/", "a/chmod.txt", "a/mod.txt",
                                                                    "a/new.txt", "newdir/", "newdir/n"}));
    std::vector<std::string> deletions;
    std::vector<IndexEntry> index = readIndex(indexPath("I1"), &deletions);
    EXPECT_EQ(deletions, (std::vector<std::string>{"del", "del/x", "del/y", "gone.txt"}));
    const std::vector<std::pair<std::string, std::string>> holders = {
        {".", "I1"},         {"a", "I1"},         {"a/chmod.txt", "I1"},   {"a/keep.txt", "F1"},
        {"a/mod.txt", "I1"}, {"a/new.txt", "I1"}, {"newdir", "I1"},        {"newdir/n", "I1"},
        {"sub", "F1"},       {"sub/deep", "F1"},  {"sub/deep/file", "F1"}, {"top.txt", "F1"},
    };
    std::vector<std::pair<std::string, std::string>> found;
    for (const IndexEntry& entry : index) found.emplace_back(entry.path, entry.holderId);
    EXPECT_EQ(found, holders);
    // Of 13 entries, 4 were deleted and 3 added (a/new.txt, newdir and newdir/n), which leaves 12.
    // The 7 archived are those 3, the two changed files, a/ and the root.
    EXPECT_EQ(stats_.entries, 12u);
    EXPECT_EQ(stats_.archived, 7u);
    EXPECT_EQ(stats_.deleted, 4u);
    // The sum is a/chmod.txt, a/mod.txt, a/new.txt and newdir/n. A change of mode alone is enough
    // for a file's contents to be archived again.
    EXPECT_EQ(stats_.bytes, 4u + 13 + 3 + 1) << "unchanged files are not read";

    // Nothing changed since: an archive without entries, and the view still points at the holders.
    ASSERT_TRUE(backup("I2", "I1").ok());
    EXPECT_EQ(tarList(archivePath("I2")), std::vector<std::string>());
    deletions.clear();
    found.clear();
    for (const IndexEntry& entry : readIndex(indexPath("I2"), &deletions))
        found.emplace_back(entry.path, entry.holderId);
    EXPECT_EQ(found, holders);
    EXPECT_EQ(deletions, std::vector<std::string>());
    EXPECT_EQ(stats_.archived, 0u);
    EXPECT_EQ(stats_.bytes, 0u);
    // Reaching 100 must not depend on bytes read, since this run reads none.
    EXPECT_EQ(observer_.percents.back(), 100);
}

TEST_F(TreeArchiverTest, IncludesAndExcludesChooseSubtrees) {
    makeFolder(root_);
    makeFolder(root_ + "/etc");
    makeFolder(root_ + "/etc/app");
    writeFile(root_ + "/etc/app/conf", "c");
    makeFolder(root_ + "/etc/app/data");
    writeFile(root_ + "/etc/app/data/x", "x");
    writeFile(root_ + "/etc/hosts", "h");
    writeFile(root_ + "/etc/other", "o");
    makeFolder(root_ + "/var");
    makeFolder(root_ + "/var/log");
    writeFile(root_ + "/var/log/l", "l");
    writeFile(root_ + "/top", "t");
    using Paths = std::vector<std::string>;
    // Each case gives the includes, the excludes and the paths expected. An include brings its
    // parent folders along, but not their other contents, and slashes at either end of a path
    // don't matter. An exclude wins over an include. A path that doesn't exist, or that leads
    // through a file as /top/x does, matches nothing, and the root is kept even when "/" is
    // excluded.
    const std::vector<std::tuple<Paths, Paths, Paths>> cases = {
        {{},
         {},
         {".", "etc", "etc/app", "etc/app/conf", "etc/app/data", "etc/app/data/x", "etc/hosts", "etc/other",
          "top", "var", "var/log", "var/log/l"}},
        {{"/etc/app"}, {}, {".", "etc", "etc/app", "etc/app/conf", "etc/app/data", "etc/app/data/x"}},
        {{"/etc/app/conf", "top/"}, {}, {".", "etc", "etc/app", "etc/app/conf", "top"}},
        {{},
         {"/etc/app/data", "/var"},
         {".", "etc", "etc/app", "etc/app/conf", "etc/hosts", "etc/other", "top"}},
        {{"/etc"}, {"/etc/app"}, {".", "etc", "etc/hosts", "etc/other"}},
        {{"/missing", "/top/x"}, {}, {"."}},
        {{"/"}, {"/"}, {"."}},
    };
    int run = 0;
    for (const auto& c : cases) {
        ArchiveOptions options;
        options.includes = std::get<0>(c);
        options.excludes = std::get<1>(c);
        std::string id = "R" + std::to_string(++run);
        ASSERT_TRUE(backup(id, "", options).ok()) << id;
        EXPECT_EQ(pathsOf(readIndex(indexPath(id))), std::get<2>(c)) << id;
        EXPECT_EQ(tarList(archivePath(id)).size(), std::get<2>(c).size()) << id;
    }
    ArchiveOptions options;
    // A path with ".." in it is refused as an invalid argument, even though this one would lead to
    // an existing folder.
    options.excludes = {"/etc/../var"};
    EXPECT_TRUE(backup("bad", "", options).is(ErrorCode::kInvalidArgument));
}

// --- Errors and cancels -----------------------------------------------------------------------------------

// Takes from the calling thread (only) the powers to read what its modes refuse, as an unprivileged process.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        ::syscall(SYS_capget, &header_, saved_);
        struct __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective set is lowered. The powers stay in the permitted set, which is what
        // allows the destructor to raise them again. Version 3 of the interface takes two
        // structures, and both of these capabilities are in the first.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, lowered);
    }
    ~WithoutReadOverride() { ::syscall(SYS_capset, &header_, saved_); }

private:
    struct __user_cap_header_struct header_;
    struct __user_cap_data_struct saved_[2];
};

TEST_F(TreeArchiverTest, UnreadableEntriesFailTheRunOrAreLeftOutWithIgnoreErrors) {
    makeFolder(root_);
    writeFile(root_ + "/a", "a");
    makeFolder(root_ + "/locked", 0);
    writeFile(root_ + "/locked/inside", "i");
    writeFile(root_ + "/secret", "s", 0);
    writeFile(root_ + "/z", "z");
    // Made after the tree, because writing into /locked with mode 0 needs the very powers this
    // takes away. It is destroyed before the fixture, so the temporary folders are removed with
    // the powers restored.
    WithoutReadOverride unprivileged;

    // The folder fails the walk; with it listed, the file would fail the archiving.
    Status status = backup("F1", "");
    EXPECT_EQ(status.message(), "can't open /locked: Permission denied");
    EXPECT_NE(::access(indexPath("F1").c_str(), F_OK), 0) << "a failed run leaves no index";

    ArchiveOptions options;
    options.ignoreErrors = true;
    status = backup("F2", "", options);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(observer_.warnings, (std::vector<std::string>{"can't open /locked: Permission denied",
                                                            "can't open /secret: Permission denied"}));
    // A folder that can't be opened is left out itself, not just what is in it, so neither archive
    // nor index has an entry for /locked.
    EXPECT_EQ(tarList(archivePath("F2")), (std::vector<std::string>{"./", "a", "z"}));
    EXPECT_EQ(pathsOf(readIndex(indexPath("F2"))), (std::vector<std::string>{".", "a", "z"}));
    EXPECT_EQ(stats_.entries, 3u);

    // With the folder readable, the walk gets through and the run fails on the next obstacle, the
    // unreadable file.
    ASSERT_EQ(::chmod((root_ + "/locked").c_str(), 0755), 0);
    status = backup("F3", "");
    EXPECT_EQ(status.message(), "can't open /secret: Permission denied");
}

TEST_F(TreeArchiverTest, AnEntryThatVanishesWhileArchivingIsLeftOutWithAWarning) {
    makeFolder(root_);
    // The name sorts first and the size makes progress move while this file is archived, so the
    // hook acts before the turn of /b-victim comes. Later calls of the hook try the unlink again,
    // which then simply fails.
    writeFile(root_ + "/a-big", pattern(4 << 20, 3));
    writeFile(root_ + "/b-victim", "soon gone");
    writeFile(root_ + "/c", "c");
    // Progress moves only while entries are archived, after the walk listed them all.
    onProgress_ = [this](int percent) {
        if (percent > 0) ::unlink((root_ + "/b-victim").c_str());
    };
    ASSERT_TRUE(backup("F1", "").ok());
    EXPECT_EQ(observer_.warnings,
              std::vector<std::string>{"can't open /b-victim: No such file or directory"});
    EXPECT_EQ(tarList(archivePath("F1")), (std::vector<std::string>{"./", "a-big", "c"}));
    EXPECT_EQ(pathsOf(readIndex(indexPath("F1"))), (std::vector<std::string>{".", "a-big", "c"}));
    EXPECT_EQ(stats_.entries, 3u);
}

TEST_F(TreeArchiverTest, AFileReplacedWhileArchivingIsArchivedAsItsNameHoldsIt) {
    makeFolder(root_);
    writeFile(root_ + "/a-big", pattern(4 << 20, 4));
    writeFile(root_ + "/b", "the old contents");
    // Files are opened ahead of their turn: the one archived must be what the name holds by then.
    bool replaced = false;
    // The flag makes the swap happen once, at the first report above 0. Writing a second file and
    // renaming it over /b gives the name a new inode, so a descriptor opened earlier would still
    // read the old contents.
    onProgress_ = [this, &replaced](int percent) {
        if (percent == 0 || replaced) return;
        replaced = true;
        writeFile(root_ + "/b.new", "the new contents");
        ASSERT_EQ(::rename((root_ + "/b.new").c_str(), (root_ + "/b").c_str()), 0);
    };
    ASSERT_TRUE(backup("F1", "").ok());
    EXPECT_TRUE(observer_.warnings.empty());
    Outcome outcome = shell("tar --zstd -xOf " + archivePath("F1") + " b");
    EXPECT_EQ(outcome.out, "the new contents");
    EXPECT_EQ(digestsOf(indexPath("F1"))["b"], sha256sum(root_ + "/b"));
}

TEST_F(TreeArchiverTest, AFolderSwappedForASymlinkWhileArchivingIsNotFollowed) {
    makeFolder(root_);
    writeFile(root_ + "/a-big", pattern(4 << 20, 5));
    makeFolder(root_ + "/d");
    writeFile(root_ + "/d/file", "inside the tree");
    TempFolder outside;
    // The file has the same name as the one in /d, so following the symlink would succeed and put
    // the wrong contents into the archive without an error.
    writeFile(outside / "file", "outside the tree");
    onProgress_ = [this, &outside](int percent) {
        // The moved folder serves as the sign that the swap is done, so it happens once. The walk
        // was over by then, which is why /d.moved is not expected in the archive.
        if (percent == 0 || ::access((root_ + "/d.moved").c_str(), F_OK) == 0) return;
        ASSERT_EQ(::rename((root_ + "/d").c_str(), (root_ + "/d.moved").c_str()), 0);
        ASSERT_EQ(::symlink(outside.path().c_str(), (root_ + "/d").c_str()), 0);
    };
    ASSERT_TRUE(backup("F1", "").ok());
    EXPECT_EQ(tarList(archivePath("F1")), (std::vector<std::string>{"./", "a-big"}));
    // One warning each for the folder and the file in it. Both name /d as what can't be opened,
    // since the file is reached through the folder.
    ASSERT_EQ(observer_.warnings.size(), 2u);
    for (const std::string& warning : observer_.warnings)
        EXPECT_EQ(warning.rfind("can't open /d: ", 0), 0u) << warning;
    EXPECT_EQ(pathsOf(readIndex(indexPath("F1"))), (std::vector<std::string>{".", "a-big"}));
}

TEST_F(TreeArchiverTest, CancelStopsTheRunPromptlyAndLeavesNoIndex) {
    makeFolder(root_);
    for (int i = 0; i < 300; ++i) writeFile(root_ + "/f" + std::to_string(i), "small");
    writeFile(root_ + "/huge", pattern(64 << 20, 4));

    cancel_ = [] { return true; };
    EXPECT_TRUE(backup("F1", "").is(ErrorCode::kCancelled));
    EXPECT_EQ(stats_.bytes, 0u) << "cancelled while walking";
    EXPECT_NE(::access(indexPath("F1").c_str(), F_OK), 0);

    // Cancelled in the middle of the big file.
    bool cancelled = false;
    // The flag stays set once progress has reached 5 percent, so the cancel holds for the rest of
    // the run. It has to happen inside /huge, as the 300 small files together have just 1500
    // bytes.
    onProgress_ = [&cancelled](int percent) { cancelled = cancelled || percent >= 5; };
    cancel_ = [&cancelled] { return cancelled; };
    EXPECT_TRUE(backup("F2", "").is(ErrorCode::kCancelled));
    EXPECT_GT(stats_.bytes, 0u);
    // A run that ignored the cancel would read the full 64 MiB. The limit is loose, to allow for
    // data read before the cancel is noticed.
    EXPECT_LT(stats_.bytes, 24u << 20);
    EXPECT_NE(::access(indexPath("F2").c_str(), F_OK), 0);
}

TEST_F(TreeArchiverTest, TreesDeeperThanAPathCanNameBackUpWithAFewDescriptors) {
    const int depth = 3000;
    makeDeepTree(root_, depth);
    {
        // With 64 descriptors for 3000 nested folders, a walk that kept each level open would
        // fail. The block ends the limit before the indexes are read.
        DescriptorLimit limit(64);
        Status status = backup("F1", "");
        ASSERT_TRUE(status.ok()) << status.message();
        status = backup("I1", "F1");
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(stats_.archived, 0u);
    }
    std::vector<IndexEntry> entries = readIndex(indexPath("F1"));
    // The root, 3000 folders, the file at the bottom and its second link. The path to the bottom
    // has 6001 characters, more than the 4096 that Linux accepts in one call, so the archiver
    // can't open it by its whole path.
    ASSERT_EQ(entries.size(), static_cast<size_t>(1 + depth + 2));
    std::string bottom = "d";
    for (int level = 1; level < depth; ++level) bottom += "/d";
    bottom += "/f";
    EXPECT_EQ(entries[depth + 1].path, bottom);
    EXPECT_EQ(entries[depth + 2].path, "link");
    // The deep name comes first in the order, so the short one is recorded as the link to it and
    // carries the same digest.
    EXPECT_EQ(entries[depth + 2].hardlink, bottom);
    EXPECT_EQ(entries[depth + 2].digest, entries[depth + 1].digest);
    EXPECT_TRUE(observer_.warnings.empty());
}

}  // namespace
}  // namespace store
