#include "win/krabackup/backup_settings.h"

BackupSettings backupSettings;

bool applyFolderSettings(KRLDSConfiguration& configuration) {
    const BackupSettings& settings = backupSettings;
    if (!settings.setFolder && !settings.pathGiven) return false;
    if (settings.pathGiven) configuration.path = settings.folderPath;
    if (settings.loginGiven) configuration.authName.setLogin(settings.folderLogin);
    if (settings.passwordGiven) configuration.setPassword(settings.folderPassword);
    // Only a share path given together with both credentials is reached with them; the kind follows
    // the values given now, not the ones the configuration held before.
    const std::string& path = settings.folderPath;
    bool sharePath = !path.empty() && (path[0] == '\\' || path[0] == '/');
    configuration.kind =
        settings.passwordGiven && settings.loginGiven && sharePath ? KRL_DS_KIND_SHARE : KRL_DS_KIND_LOCAL;
    return true;
}
