#include "store/path_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace store {
namespace {

TEST(PathTable, KeepsARecordPerPathAcrossGrowth) {
    // Enough paths to grow the index many times and fill more than one chunk of records; records must stay
    // where they were made (the restore holds pointers to them) and every path must find its own.
    const int kPaths = 150000;
    PathTable<int> table;
    std::vector<int*> made;
    for (int i = 0; i < kPaths; ++i) {
        int& value = table["d" + std::to_string(i / 1000) + "/f" + std::to_string(i)];
        EXPECT_EQ(value, 0);
        value = i + 1;
        made.push_back(&value);
    }
    EXPECT_EQ(table.size(), static_cast<size_t>(kPaths));
    for (int i = 0; i < kPaths; ++i) {
        const std::string path = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
        int* found = table.find(path);
        ASSERT_EQ(found, made[i]) << path;
        EXPECT_EQ(*found, i + 1);
        EXPECT_EQ(&table[path], made[i]);  // found again, not made twice
    }
    EXPECT_EQ(table.size(), static_cast<size_t>(kPaths));
}

TEST(PathTable, TellsApartPathsThatDifferAnywhere) {
    // Long paths, paths that differ only in their last byte or in a NUL, and the empty path are all
    // different keys; a path never added is not found, in an empty table too.
    const std::string deep(5000, 'a');
    const std::vector<std::string> paths = {
        "", ".", "a", "a/b", "a/c", deep + "/x", deep + "/y", std::string("a\0b", 3), std::string("a\0c", 3)};
    PathTable<std::string> table;
    EXPECT_EQ(table.find("a"), nullptr);
    for (const std::string& path : paths) table[path] = path;
    EXPECT_EQ(table.size(), paths.size());
    for (const std::string& path : paths) {
        const std::string* found = static_cast<const PathTable<std::string>&>(table).find(path);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, path);
    }
    EXPECT_EQ(table.find("a/d"), nullptr);
    EXPECT_EQ(table.find(deep + "/z"), nullptr);
}

}  // namespace
}  // namespace store
