/*
 * Pins down how tree paths are ordered, split, joined and read from container paths. Tree paths
 * are relative, with "." for the root, and tables pair inputs with exact results.
 */
#include "store/tree_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace store {
namespace {

// "a/b/z" comes before "a/b!" although '!' sorts below '/', because a folder's contents follow it
// directly. Placing "\xc3\xa9" after "z" demands that bytes compare as unsigned.
TEST(TreePath, CanonicalOrderIsAPreorderWalkWithNamesSortedBytewise) {
    // What a walk yields: each folder before its contents, the names of a folder sorted as bytes. Plain
    // string order would put "a-c" and "a.b" before "a/b" ('-' and '.' sort below '/').
    const std::vector<std::string> walk = {
        ".",   "-x", "a",  "a/b", "a/b/z",  "a/b!",       "a/c", "a-c",
        "a.b", "a0", "ab", "b",   "b/\x01", "b/\xc3\xa9", "z",   "\xc3\xa9",
    };
    for (size_t i = 0; i < walk.size(); ++i) {
        EXPECT_EQ(compareTreePaths(walk[i], walk[i]), 0) << walk[i];
        // Checks each entry against all later ones, in both directions, so a comparison that is
        // right only for neighbours fails.
        for (size_t j = i + 1; j < walk.size(); ++j) {
            EXPECT_LT(compareTreePaths(walk[i], walk[j]), 0) << walk[i] << " < " << walk[j];
            EXPECT_GT(compareTreePaths(walk[j], walk[i]), 0) << walk[j] << " > " << walk[i];
        }
    }
}

TEST(TreePath, SplitsAndJoins) {
    const std::vector<std::vector<std::string>> cases = {
        // path, parent, name, container path
        {".", "", ".", "/"},
        {"etc", ".", "etc", "/etc"},
        {"etc/hosts", "etc", "hosts", "/etc/hosts"},
        {"a/b/c", "a/b", "c", "/a/b/c"},
    };
    for (const auto& c : cases) {
        std::string parent, name;
        splitTreePath(c[0], &parent, &name);
        EXPECT_EQ(parent, c[1]) << c[0];
        EXPECT_EQ(name, c[2]) << c[0];
        EXPECT_EQ(containerPath(c[0]), c[3]);
        // The root is not joined back: its parent is the empty string, not a tree path.
        if (c[0] != ".") {
            EXPECT_EQ(childTreePath(parent, name), c[0]);
        }
    }
}

TEST(TreePath, ReadsContainerPaths) {
    const std::vector<std::pair<std::string, std::string>> good = {
        {"/", "."}, {"/etc/app", "etc/app"}, {"etc//app/", "etc/app"}, {"/./etc/.", "etc"},
        {".", "."}, {"/a b/c.d", "a b/c.d"},
    };
    for (const auto& c : good) {
        std::string path;
        ASSERT_TRUE(treePathOf(c.first, &path).ok()) << c.first;
        EXPECT_EQ(path, c.second) << c.first;
    }
    // ".." is refused even where it could be resolved, as in "/etc/../root", and an empty path is
    // not taken as the root.
    for (const char* bad : {"", "/etc/../root", ".."}) {
        std::string path;
        EXPECT_TRUE(treePathOf(bad, &path).is(base::ErrorCode::kInvalidArgument)) << bad;
    }
}

}  // namespace
}  // namespace store
