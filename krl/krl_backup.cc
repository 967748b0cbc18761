#include "krl/krl_backup.h"

#include <boost/make_shared.hpp>

#include "krl/request_runner.h"
#include "krl/wire_convert.h"
#include "util/secret.h"

boost::shared_ptr<KRLInfo> KRLBackupInfo::getParameter(const std::string& name) const {
    auto found = parameters_.find(name);
    if (found == parameters_.end()) return nullptr;
    return boost::make_shared<KRLInfo>(found->second);
}

KRLBackupMAgentT::KRLBackupMAgentT(const KRLEID& target, const KRLAccessPointPtr& provider)
    : target_(target), provider_(provider) {}

int32_t KRLBackupMAgentT::backup(std::vector<KRLBackup>& created, const std::set<KRLEID>& eids,
                                 const boost::shared_ptr<KRLConnectionInfo>& storage,
                                 const boost::shared_ptr<KRLBackupOptions>& options) {
    krl::wire::Request request;
    request.set_target_eid(target_.toString());
    krl::wire::Backup* backup = request.mutable_backup();
    for (const KRLEID& eid : eids) backup->add_eids(eid.toString());
    if (storage) storageTargetToWire(*storage, *backup->mutable_storage());
    if (options) backupOptionsToWire(*options, *backup->mutable_options());
    // A backup runs long: sync returns once the request is on its way, and the outcome reaches the handler,
    // so that several nodes' backups can run at once.
    KRLRequestMode mode = takeMode();
    mode.waitForOutcome = false;
    int32_t code = runRequest(provider_, request, mode, [&created](krl::wire::Result& result) {
        if (!result.has_backups()) return false;
        for (const krl::wire::BackupRecord& record : result.backups().backups())
            created.push_back(backupFromWire(record));
        return true;
    });
    // The request holds the storage password; it stays in no buffer of ours.
    wipeSecret(*backup->mutable_storage()->mutable_password());
    wipeSecret(*backup->mutable_options()->mutable_custom_storage()->mutable_auth()->mutable_password());
    return code;
}

int32_t KRLBackupMAgentT::remove(const std::string& backupId,
                                 const boost::shared_ptr<KRLRemoveBackupOptions>& options) {
    krl::wire::Request request;
    request.set_target_eid(target_.toString());
    krl::wire::RemoveBackup* remove = request.mutable_remove_backup();
    remove->set_backup_id(backupId);
    if (options && options->storageGiven)
        dsLocationToWire(options->storage, *remove->mutable_custom_storage());
    int32_t code = runRequest(provider_, request, takeMode(), nullptr);
    wipeSecret(*remove->mutable_custom_storage()->mutable_auth()->mutable_password());
    return code;
}
