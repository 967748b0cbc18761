/*
 * Checks the file that remembers a fingerprint for each node address: where it is placed, what can
 * be found in it, the modes of file and folder, and the error text when it can't be written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "krl/known_nodes.h"
#include "temp_folder.h"

namespace {

TEST(KnownNodes, PathComesFromTheVariableElseFromHome) {
    struct Case {
        const char* override;
        const char* home;
        std::string path;
    } cases[] = {
        {"/tmp/nodes", "/home/u", "/tmp/nodes"},
        {"", "/home/u", "/home/u/.config/krtools/known_nodes"},
        {nullptr, "/home/u", "/home/u/.config/krtools/known_nodes"},
        {nullptr, nullptr, ""},
        {"", "", ""},
    };
    // An empty variable counts as unset, and without a usable variable or home the path is empty.
    for (const Case& c : cases) EXPECT_EQ(KnownNodes::defaultPath(c.override, c.home), c.path);
}

TEST(KnownNodes, RecordsEachAddressOnItsOwnLineInAPrivateFolder) {
    TempFolder home;
    KnownNodes known(home / "config/krtools/known_nodes");
    // Asking before anything was recorded gives an empty string, the same answer as for an unknown
    // address.
    EXPECT_EQ(known.find("10.0.0.1"), "");
    std::string error;
    ASSERT_TRUE(known.add("10.0.0.1", "SHA256:aa", &error)) << error;
    ASSERT_TRUE(known.add("node.example", "SHA256:bb", &error)) << error;
    EXPECT_EQ(known.find("10.0.0.1"), "SHA256:aa");
    EXPECT_EQ(known.find("node.example"), "SHA256:bb");
    // An address is matched whole, never as the prefix of another.
    EXPECT_EQ(known.find("10.0.0.10"), "");
    EXPECT_EQ(known.find("10.0.0"), "");

    struct stat info;
    // The outer folder is checked, so giving the private mode to the innermost one alone would not
    // be enough.
    ASSERT_EQ(::stat((home / "config").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(known.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(KnownNodes, AFileThatCannotBeWrittenSaysWhy) {
    TempFolder home;
    // A plain file where a folder is needed makes the write fail even for root, which missing
    // permissions would not.
    std::ofstream(home / "file") << "";
    KnownNodes known(home / "file/known_nodes");
    std::string error;
    EXPECT_FALSE(known.add("10.0.0.1", "SHA256:aa", &error));
    EXPECT_EQ(error, "Not a directory");
}

}  // namespace
