#ifndef WIN_KRARESTORE_BACKUP_BROWSER_H_
#define WIN_KRARESTORE_BACKUP_BROWSER_H_

#include <string>
#include <vector>

#include "krl/krl_backup_uri.h"
#include "krl/krl_filer.h"
#include "win/krarestore/command_arguments.h"

// Prints the entries of one folder inside a backup, read from the storage server's index of the backup.
// Built on the stack by the browse command; main thread only.
class BackupBrowser : public KRLBackupURI {
public:
    // `folderPath`: the --backup-folder-path text, or null.
    BackupBrowser(const BrowseArguments& settings, const char* folderPath);

    // Lists the browser's path ("/" put in front when missing); false when it could not be read.
    bool run();
    // Prints one line per entry of the folder, each named by its full path; false when the folder could not
    // be read (the request's handler has reported why).
    bool listDirectory(const std::string& path);
    // Asks the storage server for the folder's entries; false when the request failed.
    bool readDirectory(const std::string& path, std::vector<KRLDirEntryPtr>& entries);

    bool compatMode = false;
};

#endif  // WIN_KRARESTORE_BACKUP_BROWSER_H_
