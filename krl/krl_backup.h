#ifndef KRL_KRL_BACKUP_H_
#define KRL_KRL_BACKUP_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "krl/krl_access_point.h"
#include "krl/krl_backup_type.h"
#include "krl/krl_connection_info.h"
#include "krl/krl_ds_configuration.h"
#include "krl/krl_ds_location.h"
#include "krl/krl_eid.h"
#include "krl/krl_env.h"
#include "krl/krl_request_modificator.h"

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

// The backup manager of a node.
class KRLBackupM : public KRLBackupMBase {
public:
    virtual ~KRLBackupM() = default;
    // Backs up the node's containers named by `eids` into the storage server that `storage` reaches
    // (the local endpoint: the node's own storage). `created` receives the new backups before handleFinish
    // and must live until then. Sent with sync, it returns once the request is on its way, not at its end.
    virtual int32_t backup(std::vector<KRLBackup>& created, const std::set<KRLEID>& eids,
                           const boost::shared_ptr<KRLConnectionInfo>& storage,
                           const boost::shared_ptr<KRLBackupOptions>& options) = 0;
    // Fills `backups` with the catalogue's backups that `ids` (empty: all) and the options select, oldest
    // first; the result is written before handleFinish.
    virtual int32_t list(const boost::shared_ptr<KRLBackupList>& backups, const std::vector<std::string>& ids,
                         const boost::shared_ptr<KRLListBackupOptions>& options) = 0;
    // Sets `data` to the backup's information from the storage server's configured folder. Sent with async,
    // `data` must live until handleFinish.
    virtual int32_t getInfo(boost::shared_ptr<KRLBackupData>& data, const std::string& backupId,
                            const boost::shared_ptr<KRLBackupGetInfoOptions>& options) = 0;
    // Restores a backup from the storage server that `storage` reaches (the local endpoint: the node's own
    // storage) onto this node, whose root EID is `parentEid`: the container `veid` (created again when it
    // no longer exists), which the agent refuses unless the backup is that container's, or, with a valid
    // `newEid`, a new container with that EID (`veid` unused). The container's
    // tree and configuration are built beside the current ones and swapped in only when complete. Progress
    // events come when asked for with progress(true).
    virtual int32_t restore(const std::string& backupId, const boost::shared_ptr<KRLConnectionInfo>& storage,
                            const boost::shared_ptr<KRLRestoreOptions>& options, const KRLEID& parentEid,
                            const KRLEID& newEid, int32_t veid) = 0;
    // Puts the files and folders `files` (container paths; "/" for everything) of a backup back into the
    // existing container `eid`, over what is there. Each file left out comes as a progress text
    // ("Warning: ..."); with log(true) the library also writes these texts to stderr, one line each.
    virtual int32_t selectiveRestore(const KRLEID& eid, const std::string& backupId,
                                     const std::vector<std::string>& files,
                                     const boost::shared_ptr<KRLConnectionInfo>& storage,
                                     const boost::shared_ptr<KRLSelectiveRestoreOptions>& options) = 0;
    // Removes a backup from the node's storage: its catalogue record and its data together. The agent
    // refuses, removing nothing, when another listed backup builds on it.
    virtual int32_t remove(const std::string& backupId,
                           const boost::shared_ptr<KRLRemoveBackupOptions>& options) = 0;
};

class KRLBackupMAgentT : public KRLBackupM, public KRLRequestModificatorImpl<KRLBackupM> {
public:
    KRLBackupMAgentT(const KRLEID& target, const KRLAccessPointPtr& provider);
    int32_t backup(std::vector<KRLBackup>& created, const std::set<KRLEID>& eids,
                   const boost::shared_ptr<KRLConnectionInfo>& storage,
                   const boost::shared_ptr<KRLBackupOptions>& options) override;
    int32_t list(const boost::shared_ptr<KRLBackupList>& backups, const std::vector<std::string>& ids,
                 const boost::shared_ptr<KRLListBackupOptions>& options) override;
    int32_t getInfo(boost::shared_ptr<KRLBackupData>& data, const std::string& backupId,
                    const boost::shared_ptr<KRLBackupGetInfoOptions>& options) override;
    int32_t remove(const std::string& backupId,
                   const boost::shared_ptr<KRLRemoveBackupOptions>& options) override;
    int32_t restore(const std::string& backupId, const boost::shared_ptr<KRLConnectionInfo>& storage,
                    const boost::shared_ptr<KRLRestoreOptions>& options, const KRLEID& parentEid,
                    const KRLEID& newEid, int32_t veid) override;
    int32_t selectiveRestore(const KRLEID& eid, const std::string& backupId,
                             const std::vector<std::string>& files,
                             const boost::shared_ptr<KRLConnectionInfo>& storage,
                             const boost::shared_ptr<KRLSelectiveRestoreOptions>& options) override;

protected:
    KRLBackupM* interface() override { return this; }

private:
    KRLEID target_;
    KRLAccessPointPtr provider_;
};

#endif  // KRL_KRL_BACKUP_H_
