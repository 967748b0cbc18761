/*
 * Checks that passwords on a command line are overwritten in place while the words around them
 * stay readable. Each case passes a whole command line through one helper and compares all the
 * words, so a change to a harmless word fails too. Each mask is as long as the text it replaces.
 */
#include "common/argument_secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The argv pointers lead into the strings of `words`, so the overwriting shows in the returned
// copy. No null pointer closes the array; the count alone bounds it.
std::vector<std::string> hidden(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    hideSecretArguments(static_cast<int>(argv.size()), argv.data());
    return words;
}

TEST(HideSecretArguments, OverwritesPasswordsOnly) {
    EXPECT_EQ(
        hidden({"krabackup", "admin:s3cret@10.0.0.2", "bob@10.0.0.3", "10.0.0.4", "-F"}),
        (std::vector<std::string>{"krabackup", "admin:xxxxxx@10.0.0.2", "bob@10.0.0.3", "10.0.0.4", "-F"}));
    // The credentials end at the last '@' and the login at the first ':', as addresses are read.
    EXPECT_EQ(hidden({"krarestore", "--storage", "a:p@ss:w@rd@[::1]"}),
              (std::vector<std::string>{"krarestore", "--storage", "a:xxxxxxxxx@[::1]"}));
    EXPECT_EQ(hidden({"krabackup", "--backup-folder-passwd", "pw@x:y", "-backup-folder-passwd", "second",
                      "localhost"}),
              (std::vector<std::string>{"krabackup", "--backup-folder-passwd", "xxxxxx",
                                        "-backup-folder-passwd", "xxxxxx", "localhost"}));
    // Only the text after the first ':' is hidden: "bob:pw:with@colon" keeps "bob:" and gets 13
    // x's. "alice" and "carol:" hold no password and stay as they are.
    EXPECT_EQ(hidden({"krabackup", "--set-folder-creds", "bob:pw:with@colon", "-set-folder-creds", "alice",
                      "--set-folder-creds", "carol:"}),
              (std::vector<std::string>{"krabackup", "--set-folder-creds", "bob:xxxxxxxxxxxxx",
                                        "-set-folder-creds", "alice", "--set-folder-creds", "carol:"}));
    // As the last word the option has no value to hide, and nothing past the end of argv may be
    // touched.
    EXPECT_EQ(hidden({"krabackup", "--backup-folder-passwd"}),
              (std::vector<std::string>{"krabackup", "--backup-folder-passwd"}));
}

}  // namespace
