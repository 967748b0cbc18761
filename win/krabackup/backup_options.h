#ifndef WIN_KRABACKUP_BACKUP_OPTIONS_H_
#define WIN_KRABACKUP_BACKUP_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "krl/krl_backup_type.h"
#include "krl/krl_ds_configuration.h"

// The options of a node backup request. The process-wide record below is published at the end of the
// option phase; every node's backup starts from a copy of it.
struct BackupOptions {
    int32_t ignoreErrors = 0;  // set per node: 1 with --force
    bool removeOldest = false;
    std::string removeBackupId;  // removed after a successful backup; empty for none
    std::string description;
    std::vector<std::string> includeFiles;  // set per node
    std::vector<std::string> excludeFiles;  // set per node
    KRLDSConfiguration customStorage;       // a storage location for this run only
    bool customStorageGiven = false;
    int32_t chainLength = 0;
    bool chainLengthGiven = false;
    int32_t chainDays = 0;
    bool chainDaysGiven = false;
    int32_t compressionLevel = 1;  // 0 (none) to 3 (maximum)
    bool compressionGiven = false;
    int32_t backupType = KRL_BACKUP_FULL;
    bool backupTypeGiven = false;
};

extern BackupOptions backupOptions;

#endif  // WIN_KRABACKUP_BACKUP_OPTIONS_H_
