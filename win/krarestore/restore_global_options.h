#ifndef WIN_KRARESTORE_RESTORE_GLOBAL_OPTIONS_H_
#define WIN_KRARESTORE_RESTORE_GLOBAL_OPTIONS_H_

#include <optional>
#include <string>

// Options that the commands read directly rather than through the application object.
struct RestoreGlobalOptions {
    bool force = false;                           // --force: do not stop on errors
    bool asBackupIds = false;                     // -B: the words of -e and -x are backup IDs
    std::optional<std::string> backupFolderPath;  // --backup-folder-path, when given

    // The --backup-folder-path text, or null when it was not given.
    const char* folderPathOrNull() const { return backupFolderPath ? backupFolderPath->c_str() : nullptr; }
};

// The process-wide instance; set while the command line is parsed, on the main thread only.
extern RestoreGlobalOptions restoreGlobalOptions;

#endif  // WIN_KRARESTORE_RESTORE_GLOBAL_OPTIONS_H_
