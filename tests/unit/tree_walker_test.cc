/*
 * Checks that a tree walk helped by a read-ahead warmer reports the same entries as a walk that
 * examines everything itself. The fixture builds a small tree in a fresh temporary folder, and its
 * walk helper flattens what the walker returns into comparable records. In a warmed walk the
 * helper pauses after the first entry until the process is back to its earlier thread count, then
 * lets the test alter the tree. The tests compare such a walk with a plain one, on an untouched
 * tree and on one changed during the pause.
 */
#include "store/tree_walker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "store/path_filter.h"

namespace store {
namespace {

namespace fs = std::filesystem;

struct Seen {
    std::string path;
    ino_t inode;
    mode_t mode;
    off_t size;
    std::string linkTarget;
    bool operator==(const Seen& other) const {
        return path == other.path && inode == other.inode && mode == other.mode && size == other.size &&
               linkTarget == other.linkTarget;
    }
};

// Counts the entries of /proc/self/task, where Linux keeps one per live thread of the process.
size_t threadCount() {
    size_t count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) (void)task, ++count;
    return count;
}

class TreeWalkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/walker_testXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_TRUE(PathFilter::create({}, {}, &filter_).ok());
        // "b" beside "b.c" pins the order: '.' sorts before '/', so sorting whole paths would put
        // "b.c" ahead of "b/one", while the walk must finish "b" first.
        for (const char* folder : {"a", "a/deep/er", "b", "b.c", "empty"})
            fs::create_directories(root_ / folder);
        // Each file holds its own path as text, so its size is the path's length: 3 bytes for
        // "a/x".
        for (const char* file : {"a/x", "a/deep/er/y", "b/one", "b/two", "b.c/z", "top"})
            std::ofstream(root_ / file) << file;
        fs::create_symlink("../top", root_ / "a/link");
        // A walk that followed this link would wander through the whole file system.
        fs::create_directory_symlink("/", root_ / "b/to-root");
    }
    // remove_all deletes symbolic links without following them, so "b/to-root" is harmless here.
    void TearDown() override { fs::remove_all(root_); }

    // Walks the whole tree; with `warmed`, the warmer reads all of it first and `meanwhile` runs before the
    // walk goes on past the root.
    std::vector<Seen> walk(
        bool warmed, const std::function<void()>& meanwhile = [] {}) {
        TreeWalker walker(
            root_.string(), filter_, [](const base::Status& error) { return error; },
            [] { return base::Status(); });
        // Taken before warmAhead(), as the baseline the count must return to.
        const size_t threads = threadCount();
        if (warmed) walker.warmAhead();
        std::vector<Seen> seen;
        WalkEntry entry;
        bool found = true;
        for (;;) {
            EXPECT_TRUE(walker.next(&entry, &found).ok());
            if (!found) break;
            if (seen.empty() && warmed) {
                // The warmer's threads end when it has read everything.
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                // The deadline turns a warmer that never ends into a failed expectation instead of
                // a hung test.
                while (threadCount() > threads && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_EQ(threadCount(), threads);
                meanwhile();
            }
            seen.push_back(
                {entry.path, entry.st.st_ino, entry.st.st_mode, entry.st.st_size, entry.linkTarget});
        }
        return seen;
    }

    fs::path root_;
    PathFilter filter_;
};

TEST_F(TreeWalkerTest, AWalkThatTakesTheWarmersListingsSeesWhatItsOwnExaminationSees) {
    const std::vector<Seen> plain = walk(false);
    std::vector<std::string> paths;
    for (const Seen& seen : plain) paths.push_back(seen.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{".", "a", "a/deep", "a/deep/er", "a/deep/er/y", "a/link", "a/x", "b",
                                        "b/one", "b/to-root", "b/two", "b.c", "b.c/z", "empty", "top"}));
    EXPECT_EQ(walk(true), plain);
}

TEST_F(TreeWalkerTest, AListingOfAFolderReplacedSinceTheWarmerReadItIsNotTaken) {
    std::vector<Seen> warmed = walk(true, [this] {
        // Grown after the warmer examined it: the walk reports what the warmer saw, as a walk that had
        // examined it a moment before would.
        std::ofstream(root_ / "a/x", std::ios::app) << "more";
        // Renamed rather than deleted: the old folder keeps its inode, so the new "b" must get a
        // different one.
        fs::rename(root_ / "b", root_ / "old-b");
        fs::create_directory(root_ / "b");
        std::ofstream(root_ / "b/new") << "new";
    });
    std::vector<Seen> now = walk(false);
    auto find = [](const std::vector<Seen>& seen, const std::string& path) {
        for (const Seen& entry : seen)
            if (entry.path == path) return entry;
        // An absent path yields an empty record, whose path "" shows that nothing was found.
        return Seen{};
    };
    EXPECT_EQ(find(warmed, "a/x").size, 3);
    // The 3 bytes from SetUp plus the 4 of "more".
    EXPECT_EQ(find(now, "a/x").size, 7);
    // The new folder "b" is listed by the walk itself.
    EXPECT_EQ(find(warmed, "b/new"), find(now, "b/new"));
    EXPECT_EQ(find(warmed, "b/one").path, "");
    EXPECT_EQ(find(warmed, "b"), find(now, "b"));
}

}  // namespace
}  // namespace store
