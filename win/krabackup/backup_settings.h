#ifndef WIN_KRABACKUP_BACKUP_SETTINGS_H_
#define WIN_KRABACKUP_BACKUP_SETTINGS_H_

#include <string>

#include "krl/krl_ds_configuration.h"

// The settings of one run of krabackup that are not part of a backup request. Filled by the option
// phase on the main thread and read-only afterwards.
struct BackupSettings {
    bool force = false;         // --force: do not stop at errors
    bool simultaneous = false;  // -J: back up the nodes at once
    bool viewFolder = false;    // --view-folder
    bool setFolder = false;     // --set-folder, --set-folder-creds
    bool noProgress = false;    // -q, --no-progress
    std::string folderPath;
    std::string folderLogin;
    std::string folderPassword;  // a secret: never shown
    bool pathGiven = false;
    bool loginGiven = false;
    bool passwordGiven = false;
};

extern BackupSettings backupSettings;

// Copies the storage folder values that were given into the configuration and recomputes its kind.
// Returns false, changing nothing, unless a folder is being set or a path was given.
bool applyFolderSettings(KRLDSConfiguration& configuration);

#endif  // WIN_KRABACKUP_BACKUP_SETTINGS_H_
