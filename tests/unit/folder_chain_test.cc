/*
 * Checks that FolderChain opens folders by tree path below a root descriptor, in whatever order
 * they are asked for, with few descriptors open and without following symlinks. The trees are
 * built on disk first, then the chain's answers are compared with what the file system says.
 * Descriptors returned by open() are left to the chain and not closed here.
 */
#include "store/folder_chain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "store/tree_path.h"
#include "temp_folder.h"
#include "tree_fixture.h"

namespace store {
namespace {

using base::Status;
using base::UniqueFd;

// Folders "a" and "b" in each folder down to `depth` levels below `path`; their tree paths in canonical
// order.
void makeBinaryTree(const std::string& root, const std::string& path, int depth,
                    std::vector<std::string>* paths) {
    // Each folder is recorded before the ones below it, which gives canonical order. Depth 9 makes
    // 2 + 4 + ... + 512 = 1022 folders.
    if (depth == 0) return;
    for (const char* name : {"a", "b"}) {
        std::string child = childTreePath(path, name);
        tree_fixture::makeFolder(root + "/" + child);
        paths->push_back(child);
        makeBinaryTree(root, child, depth - 1, paths);
    }
}

TEST(FolderChainTest, EveryOrderOfFoldersGetsTheRightOnesWithAFewDescriptors) {
    TempFolder tree;
    std::vector<std::string> canonical;
    makeBinaryTree(tree.path(), kTreeRoot, 9, &canonical);
    // And a branch deeper than the limit of descriptors.
    for (std::string path = "a/a/a/a/a/a/a/a/a/c"; path.size() < 120; path += "/c") {
        tree_fixture::makeFolder(tree / path);
        // Goes right before the sibling that follows a/a/a/a/a/a/a/a/a, so each longer path lands
        // after its parent and the list stays in canonical order. The branch ends 60 levels down,
        // well past the limit of 32.
        canonical.insert(std::find(canonical.begin(), canonical.end(), "a/a/a/a/a/a/a/a/b"), path);
    }
    std::vector<std::string> reversed(canonical.rbegin(), canonical.rend());
    std::vector<std::string> shuffled = canonical;
    // A fixed seed gives the same order on each run, so a failure can be repeated.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const auto* order : {&canonical, &reversed, &shuffled}) {
        tree_fixture::DescriptorLimit limit(32);
        FolderChain chain(UniqueFd(::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
        for (const std::string& path : *order) {
            int fd;
            Status status = chain.open(path, &fd);
            ASSERT_TRUE(status.ok()) << status.message();
            struct stat opened, expected;
            ASSERT_EQ(::fstat(fd, &opened), 0);
            ASSERT_EQ(::stat((tree / path).c_str(), &expected), 0);
            // The inode number shows that the descriptor is the folder at that path and not
            // another one in the chain.
            ASSERT_EQ(opened.st_ino, expected.st_ino) << path;
        }
    }
}

TEST(FolderChainTest, AFolderReplacedByASymlinkIsNeverFollowed) {
    TempFolder tree;
    std::vector<std::string> paths;
    makeBinaryTree(tree.path(), kTreeRoot, 12, &paths);
    TempFolder outside;
    tree_fixture::makeFolder(outside / "a");
    FolderChain chain(UniqueFd(::open(tree.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    const std::string deep = "a/a/a/a/a/a/a/a/a/a/a/a";
    int fd;
    ASSERT_TRUE(chain.open(deep, &fd).ok());
    ASSERT_TRUE(chain.open("b", &fd).ok());
    // What the chain let go of is opened again by name.
    std::filesystem::rename(tree / "a/a", tree / "moved");
    // The link's target exists, so following it would let make() create outside/a/new, which the
    // last check would find.
    ASSERT_EQ(::symlink((outside / "a").c_str(), (tree / "a/a").c_str()), 0);
    Status status = chain.open(deep, &fd);
    EXPECT_TRUE(status.is(base::ErrorCode::kNotFound)) << status.message();
    EXPECT_TRUE(chain.make("a/a/new", &fd).is(base::ErrorCode::kNotFound));
    EXPECT_FALSE(std::filesystem::exists(outside / "a/new"));
}

}  // namespace
}  // namespace store
