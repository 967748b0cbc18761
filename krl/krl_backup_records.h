#ifndef KRL_KRL_BACKUP_RECORDS_H_
#define KRL_KRL_BACKUP_RECORDS_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "krl/krl_backup_type.h"
#include "krl/krl_ds_configuration.h"
#include "krl/krl_ds_location.h"
#include "krl/krl_eid.h"
#include "krl/krl_env.h"
#include "krl/krl_env_config.h"

// The records a backup manager (krl/krl_backup.h) takes and gives: backups as a catalogue lists them, and the
// options of its requests.

// The named parameters of a backup ("type", "veid", "name", "title", "hostname", "parent_env_title",
// "parent_eid").
class KRLBackupInfo {
public:
    KRLBackupInfo() = default;
    KRLBackupInfo(std::initializer_list<std::pair<std::string_view, std::string_view>> parameters);

    void addParameter(std::string_view name, std::string_view value);
    // The parameter's value as an information record; null when the backup has no such parameter.
    boost::shared_ptr<KRLInfo> getParameter(const std::string& name) const;

private:
    // Each parameter as the lengths of its name and value (4 bytes each) and their bytes, all in one
    // buffer: a listing holds thousands of backups.
    std::string packed_;
};

// One backup as a storage server's catalogue lists it.
struct KRLBackup {
    int64_t creationTime = 0;  // Unix seconds
    uint64_t size = 0;         // bytes
    int32_t type = KRL_BACKUP_FULL;
    std::string backupId;
    KRLBackupInfo info;
    KRLEID sourceEid;  // the environment that was backed up
    std::string description;
};

// The records of a listing, in the agent's order. A deque: a listing of thousands grows without moving
// what it already holds.
using KRLBackupList = std::deque<KRLBackup>;

// How a node backup runs. The given-flags tell the agent which values to use instead of its defaults.
struct KRLBackupOptions {
    int32_t ignoreErrors = 0;    // 1: skip what can't be read (with a warning) and go on
    bool removeOldest = false;   // after success, remove the containers' older backup chains
    std::string removeBackupId;  // after success, remove this backup; empty: none
    std::string description;
    std::vector<std::string> includeFiles;  // container paths; empty: the whole tree
    std::vector<std::string> excludeFiles;
    KRLDSConfiguration customStorage;  // a storage folder for this run instead of the configured one
    bool customStorageGiven = false;
    int32_t chainLength = 0;
    bool chainLengthGiven = false;
    int32_t chainDays = 0;
    bool chainDaysGiven = false;
    int32_t compression = 1;  // 0 none to 3 strongest
    bool compressionGiven = false;
    int32_t backupType = KRL_BACKUP_FULL;
    bool backupTypeGiven = false;
};

// Which backups a listing returns; every field narrows it.
struct KRLListBackupOptions {
    KRLEID eid;                            // only this environment's backups; invalid: every environment's
    KRLOptionalProperty<bool> latestOnly;  // only the newest backup of each container; not set: false
    KRLOptionalProperty<KRLDSLocation> location;  // not set: the storage server's configured folder
};

// What getInfo delivers.
struct KRLBackupGetInfoOptions {
    bool withEnvironment = false;  // also the backed-up environment, with its configuration as stored
};

// The options of a request for a backed-up environment.
struct KRLBackupGetEnvInfoOptions : KRLBackupGetInfoOptions {};

// One backup's information: its record, and the environment it holds when that was asked for.
struct KRLBackupData {
    KRLBackup backup;
    KRLEnvPtr env;  // null unless asked for
};

// How a backup is removed.
struct KRLRemoveBackupOptions {
    KRLDSLocation storage;  // the folder that holds the backup instead of the configured one
    bool storageGiven = false;
};

// How a container is restored.
struct KRLRestoreOptions {
    bool force = false;     // an entry that can't be restored is left out with a warning instead of failing
    KRLDSLocation storage;  // the folder that holds the backup instead of the configured one
    bool storageGiven = false;
};

// How separate files are restored.
struct KRLSelectiveRestoreOptions {
    bool skipLocked = false;  // a file that can't be replaced is left as it is, with a warning
};

#endif  // KRL_KRL_BACKUP_RECORDS_H_
