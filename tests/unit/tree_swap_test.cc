/*
 * Checks that a freshly built folder takes a tree's place and that whatever a swap leaves beside
 * the tree is cleaned up. The first test goes the whole way: createBuildFolder, fill, swapIn, then
 * removeSwapLeftovers. The second lays out the states of a crash by hand and runs only the
 * clean-up, and the third repeats swap and removal on trees thousands of levels deep. The build
 * and retired folders are siblings of the tree, so the tests compare the exact set of names in the
 * parent folder, and use file contents or depth to tell the old tree from the new.
 */
#include "store/tree_swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "base/file_util.h"
#include "store/tree_removal.h"
#include "temp_folder.h"
#include "tree_fixture.h"

namespace store {
namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    // The iterator leaves out only "." and "..", so the swap's own dot-named folders are in the
    // set too.
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string contentsOf(const std::string& path) {
    std::string contents;
    base::readFile(path, &contents);
    return contents;
}

TEST(TreeSwapTest, TheBuiltTreeTakesThePlaceOfTheOldOne) {
    TempFolder parent;
    const std::string tree = parent / "private";
    // Both passes share one parent folder. The first ends with a swapped-in tree, which remove_all
    // clears so that the second really starts without one; on the first pass there is nothing to
    // remove, which is no error.
    for (bool oldTreeExists : {true, false}) {
        SCOPED_TRACE(oldTreeExists);
        fs::remove_all(tree);
        if (oldTreeExists) {
            fs::create_directory(tree);
            ASSERT_TRUE(base::writeFileAtomically(tree + "/file", "old", 0644).ok());
        }
        std::string built;
        ASSERT_TRUE(createBuildFolder(tree, &built).ok());
        // A rename cannot cross file systems, so the build folder has to be a sibling of the tree.
        EXPECT_EQ(fs::path(built).parent_path(), parent.path());
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(fs::path(built).filename().string().rfind(".restoring-private-", 0), 0u) << built;
        struct stat st;
        ASSERT_EQ(::stat(built.c_str(), &st), 0);
        // The mask keeps the set-user-ID, set-group-ID and sticky bits as well, so these must be
        // clear too.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_TRUE(base::writeFileAtomically(built + "/file", "new", 0644).ok());

        std::string retired;
        base::Status status = swapIn(built, tree, &retired);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(contentsOf(tree + "/file"), "new");
        if (oldTreeExists) {
            // Left for the caller to remove, under a name the clean-up at start knows.
            EXPECT_EQ(contentsOf(retired + "/file"), "old");
            // Exactly two names: the build folder's name may remain only if the old tree now bears
            // it.
            EXPECT_EQ(namesIn(parent.path()),
                      (std::set<std::string>{"private", fs::path(retired).filename().string()}));
            ASSERT_TRUE(removeSwapLeftovers(tree).ok());
        } else {
            EXPECT_EQ(retired, "");
        }
        EXPECT_EQ(namesIn(parent.path()), std::set<std::string>{"private"});
    }
}

// The states a crash can leave, and what the clean-up at start makes of them.
TEST(TreeSwapTest, LeftoversOfACrashedRunGoAndTheTreeStaysWhole) {
    struct Case {
        const char* name;
        std::set<std::string> before;  // besides the tree itself, which holds "current" when listed
        bool treeExists;
        std::string expected;  // the tree's file afterwards
    };
    // Where the tree exists it wins and every leftover goes, whether that is a half-built tree or
    // the old one. Only the third case lacks the tree: there the retired one must come back under
    // the tree's name, and the unfinished build is dropped.
    const Case cases[] = {
        {"died while building", {".restoring-private-abc123"}, true, "current"},
        {"died after the exchange", {".restoring-private-xyz789"}, true, "current"},
        {"died between the two renames", {".retired-private", ".restoring-private-abc123"}, false, "retired"},
        {"died after the two renames", {".retired-private"}, true, "current"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder parent;
        const std::string tree = parent / "private";
        if (c.treeExists) {
            fs::create_directory(tree);
            ASSERT_TRUE(base::writeFileAtomically(tree + "/file", "current", 0644).ok());
        }
        for (const std::string& name : c.before) {
            fs::create_directories(parent / name + "/deep/er");
            // The content tells which folder a file came from: characters 1 to 7 of
            // ".retired-private" are "retired", the text the third case expects in the tree, while
            // ".restoring-private-abc123" gives "restori", which no case expects.
            ASSERT_TRUE(base::writeFileAtomically(parent / name + "/file", name.substr(1, 7), 0644).ok());
        }
        fs::create_directory(parent / ".restoring-other-abc123");  // another tree's: not ours to remove
        base::Status status = removeSwapLeftovers(tree);
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(namesIn(parent.path()), (std::set<std::string>{"private", ".restoring-other-abc123"}));
        EXPECT_EQ(contentsOf(tree + "/file"), c.expected);
    }
    // Even the parent of the tree is missing here: nothing to clean up counts as success.
    TempFolder parent;
    EXPECT_TRUE(removeSwapLeftovers(parent / "missing/private").ok());
}

TEST(TreeSwapTest, TreesDeeperThanAPathCanNameAreSwappedAndRemovedWithAFewDescriptors) {
    TempFolder parent;
    const std::string tree = parent / "private";
    tree_fixture::makeDeepTree(tree, 3000);
    std::string built;
    ASSERT_TRUE(createBuildFolder(tree, &built).ok());
    // makeDeepTree creates the top folder itself, so only the name is kept. That rmdir succeeds
    // also shows that the build folder starts out empty.
    ASSERT_EQ(::rmdir(built.c_str()), 0);
    tree_fixture::makeDeepTree(built, 2000);
    const std::string leftover = parent / ".restoring-private-abc123";
    tree_fixture::makeDeepTree(leftover, 3000);
    // Set once the trees stand, for the swap and the removals: code that held one descriptor open
    // per level would run out long before level 2000.
    tree_fixture::DescriptorLimit limit(64);
    std::string retired;
    base::Status status = swapIn(built, tree, &retired);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(tree_fixture::describeDeepTree(tree), "depth 2000, f: bottom, linked");
    // A removal stopped (the agent stopping) leaves the rest to the clean-up at start.
    std::atomic<bool> stop{true};
    // The flag is set before the call, so the removal is cancelled and the top folder must still
    // be there; the second call, without a flag, finishes the job.
    EXPECT_TRUE(removeDeepTree(retired, &stop).is(base::ErrorCode::kCancelled));
    EXPECT_TRUE(fs::exists(retired));
    status = removeDeepTree(retired);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(namesIn(parent.path()), (std::set<std::string>{"private", ".restoring-private-abc123"}));
    status = removeSwapLeftovers(tree);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(namesIn(parent.path()), std::set<std::string>{"private"});
}

}  // namespace
}  // namespace store
