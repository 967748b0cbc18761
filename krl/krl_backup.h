#ifndef KRL_KRL_BACKUP_H_
#define KRL_KRL_BACKUP_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "krl/krl_access_point.h"
#include "krl/krl_backup_records.h"
#include "krl/krl_connection_info.h"
#include "krl/krl_eid.h"
#include "krl/krl_request_modificator.h"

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
