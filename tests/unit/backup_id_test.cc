/*
 * Checks the form of backup IDs: a UTC timestamp to the second, a dash, and eight lower-case hex
 * digits. Since the time comes first, sorting the texts sorts by time.
 */
#include "store/backup_id.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace store {
namespace {

TEST(BackupIdTest, NamesTheUtcSecondAndSortsByTime) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    std::string id = newBackupId(1700000000);
    EXPECT_EQ(id.substr(0, 17), "20231114T221320Z-");
    EXPECT_TRUE(isBackupId(id)) << id;
    EXPECT_NE(newBackupId(1700000000), id);
    // "...221320Z" against "...221321Z" decides the order before the differing tails are reached.
    EXPECT_LT(id, newBackupId(1700000001));
}

TEST(BackupIdTest, RecognisesOnlyItsOwnForm) {
    EXPECT_TRUE(isBackupId("20261213T211500Z-3f9a1c2e"));
    for (const char* text :
         {"", "20261213T211500Z-3f9a1c2", "20261213T211500Z-3f9a1c2e0", "20261213T211500Z-3F9A1C2E",
          "20261213 211500Z-3f9a1c2e", "20261213T211500Z_3f9a1c2e", "2026121xT211500Z-3f9a1c2e",
          ".pending-20261213T211500Z-3f9a1c2e", "../../etc/passwd"}) {
        EXPECT_FALSE(isBackupId(text)) << text;
    }
}

}  // namespace
}  // namespace store
