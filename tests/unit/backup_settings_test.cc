#include "win/krabackup/backup_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// What the agent held before: a share reached with stored credentials.
void storeShare(KRLDSConfiguration& configuration) {
    configuration.kind = KRL_DS_KIND_SHARE;
    configuration.path = "\\\\old\\share";
    configuration.authName.setLogin("olduser");
    configuration.setPassword("oldpass");
}

std::optional<std::string> loginOf(const KRLDSConfiguration& configuration) {
    if (!configuration.authName.hasLogin()) return std::nullopt;
    return configuration.authName.getLogin();
}

struct Given {
    bool setFolder;
    const char* path;  // null: not given
    const char* login;
    const char* password;
};

BackupSettings settingsFor(const Given& given) {
    BackupSettings settings;
    settings.setFolder = given.setFolder;
    settings.pathGiven = given.path != nullptr;
    settings.loginGiven = given.login != nullptr;
    settings.passwordGiven = given.password != nullptr;
    if (given.path) settings.folderPath = given.path;
    if (given.login) settings.folderLogin = given.login;
    if (given.password) settings.folderPassword = given.password;
    return settings;
}

TEST(ApplyFolderSettings, CopiesGivenValuesAndRecomputesKind) {
    constexpr int32_t kLocal = KRL_DS_KIND_LOCAL;
    constexpr int32_t kShare = KRL_DS_KIND_SHARE;
    struct Case {
        Given given;
        bool applied;
        int32_t kind;
        std::string path;
        std::optional<std::string> login;
        std::string password;
    } cases[] = {
        // Neither a folder to set nor a path: nothing applies.
        {{false, nullptr, "u", "p"}, false, kShare, "\\\\old\\share", "olduser", "oldpass"},
        // A path alone keeps the stored credentials but is no longer reached with them.
        {{true, "D:\\backups", nullptr, nullptr}, true, kLocal, "D:\\backups", "olduser", "oldpass"},
        // Share paths with both credentials, set or chosen for this run only.
        {{true, "\\\\srv\\share", "u", "p"}, true, kShare, "\\\\srv\\share", "u", "p"},
        {{false, "/mnt/share", "u", "p"}, true, kShare, "/mnt/share", "u", "p"},
        {{true, "/srv", "", ""}, true, kShare, "/srv", "", ""},
        // One credential missing, or a path that is no share.
        {{true, "\\\\srv\\share", "u", nullptr}, true, kLocal, "\\\\srv\\share", "u", "oldpass"},
        {{true, "backups", "u", "p"}, true, kLocal, "backups", "u", "p"},
        // The kind follows the path given now: credentials alone drop a stored share.
        {{true, nullptr, "u", "p"}, true, kLocal, "\\\\old\\share", "u", "p"},
        {{true, nullptr, nullptr, nullptr}, true, kLocal, "\\\\old\\share", "olduser", "oldpass"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        backupSettings = settingsFor(c.given);
        KRLDSConfiguration configuration;
        storeShare(configuration);
        EXPECT_EQ(applyFolderSettings(configuration), c.applied);
        EXPECT_EQ(configuration.kind, c.kind);
        EXPECT_EQ(configuration.path, c.path);
        EXPECT_EQ(loginOf(configuration), c.login);
        EXPECT_EQ(configuration.getPassword(), c.password);
    }
    backupSettings = BackupSettings();
}

}  // namespace
