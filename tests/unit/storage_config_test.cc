/*
 * Checks the one spelling under which a backup storage folder is kept, for local paths and for
 * shares, and the refusal of folders that are not absolute.
 */
#include "agent/node/storage_config.h"

#include <gtest/gtest.h>

#include <string>

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

TEST(NormalizeStorageFolder, KeepsOneSpellingOfEachAbsoluteFolder) {
    const struct {
        const char* given;
        const char* stored;
    } cases[] = {
        {"/srv/backups", "/srv/backups"},
        {"/srv//backups/", "/srv/backups"},
        {"/srv/./backups/.", "/srv/backups"},
        {"/srv/old/../backups", "/srv/backups"},
        {"/../../etc", "/etc"},
        {"/", "/"},
        {"/..", "/"},
        {"//nas/share", "//nas/share"},
        {"//nas/./share/", "//nas/share"},
        {"\\\\nas\\share\\bk", "//nas/share/bk"},
        {"smb://nas:1445/share/bk", "smb://nas:1445/share/bk"},
        {"smb://nas:445/share", "//nas/share"},
        {"///srv", "/srv"},
    };
    for (const auto& c : cases) {
        std::string stored;
        ASSERT_TRUE(normalizeStorageFolder(c.given, &stored).ok()) << c.given;
        EXPECT_EQ(stored, c.stored) << c.given;
    }
}

// Relative text is not completed from the working directory. The last case begins with a single
// backslash, which makes it neither a share nor an absolute path.
TEST(NormalizeStorageFolder, RefusesRelativeFolders) {
    for (const char* given : {"", "backups", "../../../etc", "./x", "\\nas\\share"}) {
        std::string stored;
        Status status = normalizeStorageFolder(given, &stored);
        EXPECT_TRUE(status.is(ErrorCode::kInvalidArgument)) << given;
        EXPECT_EQ(status.message(),
                  "the backup storage folder \"" + std::string(given) + "\" is not an absolute path");
    }
}

}  // namespace
}  // namespace kragent
