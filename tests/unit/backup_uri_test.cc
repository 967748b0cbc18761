/*
 * Turns backup addresses into URI text and back, and checks both directions against one table.
 * Each row's address is formatted and compared with the expected text, and that same text is then
 * parsed, so a change to the escaping has to be made in formatter and parser together. Separate
 * tests cover other spellings that the parser accepts, and texts it refuses with an exact message.
 */
#include "util/backup_uri.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BackupUri, FormatsAndReadsBack) {
    struct Case {
        BackupAddress address;
        std::string text;
        std::string pathRead;  // a parsed path always begins with '/'
    } cases[] = {
        {{"20261213T211500Z-3f9a1c2e", "", std::nullopt}, "backup://20261213T211500Z-3f9a1c2e/", "/"},
        {{"b1", "/", std::nullopt}, "backup://b1/", "/"},
        {{"b1", "/etc/app", std::nullopt}, "backup://b1/etc/app", "/etc/app"},
        {{"b1", "etc", std::string("/srv/backups")}, "backup://b1/etc?storage=/srv/backups", "/etc"},
        {{"b1", "", std::string("")}, "backup://b1/?storage=", "/"},
        // Bytes that would end or split a part, and others, are escaped; '/' only inside the ID.
        {{"a/b?c", "/x y/%?#&\xc3\xa9", std::string("/my folder?/=")},
         "backup://a%2Fb%3Fc/x%20y/%25%3F%23%26%C3%A9?storage=/my%20folder%3F/%3D",
         "/x y/%?#&\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatBackupUri(c.address), c.text);
        BackupAddress read;
        std::string error;
        ASSERT_TRUE(parseBackupUri(c.text, &read, &error)) << c.text << ": " << error;
        EXPECT_EQ(read.id, c.address.id) << c.text;
        // The path has its own expected column because formatting adds a missing leading slash:
        // "etc" is written as "/etc" and an empty path as "/", so the original spelling doesn't
        // come back.
        EXPECT_EQ(read.path, c.pathRead) << c.text;
        // An absent folder and an empty one must stay apart: "?storage=" reads back as an empty
        // string, no parameter as no value.
        EXPECT_EQ(read.storageFolder, c.address.storageFolder) << c.text;
    }
}

TEST(BackupUri, LowerCaseEscapesAndMissingSlashRead) {
    BackupAddress read;
    std::string error;
    // The escaped slash belongs to the ID and doesn't end it; with nothing after the ID, the path
    // becomes the root.
    ASSERT_TRUE(parseBackupUri("backup://a%2fb", &read, &error)) << error;
    EXPECT_EQ(read.id, "a/b");
    EXPECT_EQ(read.path, "/");
    EXPECT_FALSE(read.storageFolder);
}

TEST(BackupUri, RejectsWhatIsNoBackupAddress) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "\"\" is not a backup address"},
        {"file:///etc", "\"file:///etc\" is not a backup address"},
        {"backup:/b1/", "\"backup:/b1/\" is not a backup address"},
        {"backup:///etc", "the backup address \"backup:///etc\" names no backup"},
        {"backup://?storage=/x", "the backup address \"backup://?storage=/x\" names no backup"},
        {"backup://b%1/", "malformed escape in the backup address \"backup://b%1/\""},
        {"backup://b1/%zz", "malformed escape in the backup address \"backup://b1/%zz\""},
        {"backup://b1/?storage=%", "malformed escape in the backup address \"backup://b1/?storage=%\""},
        {"backup://b1/?folder=/x", "unknown parameter in the backup address \"backup://b1/?folder=/x\""},
    };
    for (const Case& c : cases) {
        BackupAddress read;
        std::string error;
        EXPECT_FALSE(parseBackupUri(c.text, &read, &error)) << c.text;
        // The whole message is compared, and it quotes the address as given, with its escapes
        // undecoded.
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
