#ifndef KRL_KRL_BACKUP_H_
#define KRL_KRL_BACKUP_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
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
    explicit KRLBackupInfo(std::map<std::string, std::string> parameters)
        : parameters_(std::move(parameters)) {}

    // The parameter's value as an information record; null when the backup has no such parameter.
    boost::shared_ptr<KRLInfo> getParameter(const std::string& name) const;
    const std::map<std::string, std::string>& parameters() const { return parameters_; }

private:
    std::map<std::string, std::string> parameters_;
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

// How a backup is removed.
struct KRLRemoveBackupOptions {
    KRLDSLocation storage;  // the folder that holds the backup instead of the configured one
    bool storageGiven = false;
};

// The backup manager of a node.
class KRLBackupM {
public:
    virtual ~KRLBackupM() = default;
    // Backs up the node's containers named by `eids` into the storage server that `storage` reaches
    // (the local endpoint: the node's own storage). `created` receives the new backups before handleFinish
    // and must live until then. Sent with sync, it returns once the request is on its way, not at its end.
    virtual int32_t backup(std::vector<KRLBackup>& created, const std::set<KRLEID>& eids,
                           const boost::shared_ptr<KRLConnectionInfo>& storage,
                           const boost::shared_ptr<KRLBackupOptions>& options) = 0;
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
    int32_t remove(const std::string& backupId,
                   const boost::shared_ptr<KRLRemoveBackupOptions>& options) override;

protected:
    KRLBackupM* interface() override { return this; }

private:
    KRLEID target_;
    KRLAccessPointPtr provider_;
};

#endif  // KRL_KRL_BACKUP_H_
