/*
 * Checks how a backup address becomes URI text: id, then path, then the storage folder as a query
 * if one is given. Storage that is a share, or that has a login or a password, is refused with an
 * error code.
 */
#include "krl/krl_backup_uri.h"

#include <gtest/gtest.h>

#include "krl/krl_request_handler.h"

namespace {

TEST(KrlBackupUri, WritesTheAddressWithTheStorageFolderWhenGiven) {
    KRLBackupURI address;
    address.id = "b1";
    address.path = "/etc";
    KRLURI uri;
    ASSERT_EQ(address.uri(uri), 0);
    EXPECT_EQ(uri.getUri(), "backup://b1/etc");

    address.storage.path = "/srv/backups";
    address.storageGiven = true;
    // The same KRLURI is filled a second time, so the new text must replace the old one.
    ASSERT_EQ(address.uri(uri), 0);
    EXPECT_EQ(uri.getUri(), "backup://b1/etc?storage=/srv/backups");
}

TEST(KrlBackupUri, CredentialsNeverGoIntoTheText) {
    struct Case {
        const char* name;
        int32_t kind;
        const char* login;  // null: none
        const char* password;
    } cases[] = {
        {"a share", KRL_DS_KIND_SHARE, nullptr, ""},
        {"a login", KRL_DS_KIND_LOCAL, "carol", ""},
        {"a password", KRL_DS_KIND_LOCAL, nullptr, "secret"},
    };
    for (const Case& c : cases) {
        KRLBackupURI address;
        address.id = "b1";
        address.storageGiven = true;
        address.storage.kind = c.kind;
        address.storage.path = "//nas/share";
        if (c.login != nullptr) address.storage.authName.setLogin(c.login);
        address.storage.authName.setPassword(c.password);
        KRLURI uri;
        // A text set beforehand shows that a refusal leaves the caller's URI as it was, neither
        // emptied nor half written.
        uri.setUri("unchanged");
        EXPECT_EQ(address.uri(uri), KRL_ERR_INVALID_ARGUMENT) << c.name;
        EXPECT_EQ(uri.getUri(), "unchanged") << c.name;
    }
}

}  // namespace
