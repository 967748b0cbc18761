#ifndef WIN_KRARESTORE_BACKUP_CATALOGUE_H_
#define WIN_KRARESTORE_BACKUP_CATALOGUE_H_

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "krl/krl_backup_records.h"
#include "krl/krl_eid.h"

// The storage server's catalogue as the commands read it. Both queries go to storageServer() and wait for
// the agent's answer; a failed request is reported on stderr by the waiting handler ("Operation failed: ")
// and leaves whatever the agent delivered, normally nothing. Main thread only.

// The backups of `environment` (every environment's when it is invalid), the newest of each container only
// when `latestOnly`, in the agent's order; from the custom folder `folderPath` when not null. Never null.
// `failed`, when given, tells whether the request failed.
boost::shared_ptr<KRLBackupList> listBackups(bool latestOnly, const KRLEID& environment,
                                             const char* folderPath, bool* failed = nullptr);

// True when no backup has the ID; otherwise `backup` receives the first one the agent delivered.
bool findBackup(const std::string& backupId, const char* folderPath, KRLBackup& backup);

// How the tool reads one backup record: whether it is a container backup it can show and restore, made by
// an earlier product version (legacy), and the container it belongs to. Holds a pointer to the record,
// which must outlive it.
class BackupAttributes {
public:
    explicit BackupAttributes(const KRLBackup& record);

    // The title shown for the backup: the container's, or a legacy backup's record description.
    std::string backupTitle() const;
    // The description shown for the backup: the record's, or a fixed text for a legacy backup.
    std::string backupDescription() const;
    // The title of the node the container lived on; for a legacy backup that does not say, the backup ID's
    // text after its first "@" (empty without one).
    std::string parentEnvironment() const;

    const KRLBackup* backup;
    bool legacy = false;
    bool containerBackup = false;
    std::string veid;  // the container ID
    std::string name;
    std::string title;
    std::string hostname;
    std::string parentEnvTitle;
};

#endif  // WIN_KRARESTORE_BACKUP_CATALOGUE_H_
