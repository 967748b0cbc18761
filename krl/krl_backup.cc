/*
 * Turns backup, listing and restore operations on a node into wire requests. Each method builds
 * one request addressed to target_, passes it to runRequest with the access point and the request
 * mode, and returns the resulting code. Operations that yield data also pass a sink, which
 * converts the reply into the caller's object and returns false when the reply lacks the expected
 * part. Methods whose request can carry a storage password wipe it after runRequest returns.
 */
#include "krl/krl_backup.h"

#include <memory>

#include "krl/request_runner.h"
#include "krl/wire_convert.h"
#include "util/secret.h"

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
    // Overrides whatever the caller's mode said about waiting.
    mode.waitForOutcome = false;
    // The sink refers to the caller's vector and may run after this method has returned, so the
    // vector must live until the handler has seen the finish.
    int32_t code = runRequest(provider_, request, mode, [&created](krl::wire::Result& result) {
        if (!result.has_backups()) return false;
        for (const krl::wire::BackupRecord& record : result.backups().backups())
            created.push_back(backupFromWire(record));
        return true;
    });
    // The request holds the storage password; it stays in no buffer of ours.
    wipeSecret(*backup->mutable_storage()->mutable_password());
    // The mutable_ accessors create a missing part, so the wipe works without options too. It must
    // stay after runRequest: done earlier, it would put an empty custom storage into a request
    // that named none.
    wipeSecret(*backup->mutable_options()->mutable_custom_storage()->mutable_auth()->mutable_password());
    return code;
}

int32_t KRLBackupMAgentT::list(const boost::shared_ptr<KRLBackupList>& backups,
                               const std::vector<std::string>& ids,
                               const boost::shared_ptr<KRLListBackupOptions>& options) {
    krl::wire::Request request;
    request.set_target_eid(target_.toString());
    krl::wire::ListBackups* list = request.mutable_list_backups();
    for (const std::string& id : ids) list->add_ids(id);
    if (options) listOptionsToWire(*options, *list);
    // The sink holds the result until it has been written, whatever the caller does meanwhile.
    int32_t code = runRequest(provider_, request, takeMode(), [backups](krl::wire::Result& result) {
        if (!result.has_backups()) return false;
        // A caller that passed no list still gets success; the records are dropped.
        if (!backups) return true;
        // A listing may hold thousands of records: each is taken from the end of the message and freed as it
        // is converted, so that the message and the list are never both whole.
        auto& records = *result.mutable_backups()->mutable_backups();
        // Records are appended after those the list already holds, not put in their place.
        size_t first = backups->size();
        backups->resize(first + static_cast<size_t>(records.size()));
        // Filling from the back matches ReleaseLast and keeps the order. With two entries present
        // and three records arriving, the list grows to five and i takes 4, 3, 2 for the third,
        // second and first record. With no records the first test fails at once.
        for (size_t i = backups->size(); i-- > first;) {
            // ReleaseLast hands over ownership, so the unique_ptr is what frees each record at the
            // end of its turn.
            std::unique_ptr<krl::wire::BackupRecord> record(records.ReleaseLast());
            (*backups)[i] = backupFromWire(std::move(*record));
        }
        return true;
    });
    wipeSecret(*list->mutable_custom_storage()->mutable_auth()->mutable_password());
    return code;
}

int32_t KRLBackupMAgentT::getInfo(boost::shared_ptr<KRLBackupData>& data, const std::string& backupId,
                                  const boost::shared_ptr<KRLBackupGetInfoOptions>& options) {
    krl::wire::Request request;
    request.set_target_eid(target_.toString());
    krl::wire::GetBackupInfo* info = request.mutable_get_backup_info();
    info->set_backup_id(backupId);
    // Missing options mean that the environment is not asked for.
    info->set_with_environment(options && options->withEnvironment);
    return runRequest(provider_, request, takeMode(), [&data](krl::wire::Result& result) {
        if (!result.has_backup_info()) return false;
        // The caller's pointer is replaced only here, so it keeps its old value when no backup
        // information arrives.
        data = backupDataFromWire(*result.mutable_backup_info());
        return true;
    });
}

int32_t KRLBackupMAgentT::remove(const std::string& backupId,
                                 const boost::shared_ptr<KRLRemoveBackupOptions>& options) {
    krl::wire::Request request;
    request.set_target_eid(target_.toString());
    krl::wire::RemoveBackup* remove = request.mutable_remove_backup();
    remove->set_backup_id(backupId);
    // The storage part is left out entirely unless the caller gave one, so the agent can tell the
    // two cases apart by its presence.
    if (options && options->storageGiven)
        dsLocationToWire(options->storage, *remove->mutable_custom_storage());
    int32_t code = runRequest(provider_, request, takeMode(), nullptr);
    // As in backup, this creates the storage part if it was absent and so must follow runRequest.
    wipeSecret(*remove->mutable_custom_storage()->mutable_auth()->mutable_password());
    return code;
}

int32_t KRLBackupMAgentT::restore(const std::string& backupId,
                                  const boost::shared_ptr<KRLConnectionInfo>& storage,
                                  const boost::shared_ptr<KRLRestoreOptions>& options,
                                  const KRLEID& parentEid, const KRLEID& newEid, int32_t veid) {
    krl::wire::Request request;
    request.set_target_eid(target_.toString());
    krl::wire::Restore* restore = request.mutable_restore();
    restore->set_backup_id(backupId);
    if (storage) storageTargetToWire(*storage, *restore->mutable_storage());
    if (options) {
        restore->set_force(options->force);
        if (options->storageGiven) dsLocationToWire(options->storage, *restore->mutable_custom_storage());
    }
    restore->set_parent_eid(parentEid.toString());
    // A valid newEid takes precedence and veid is then ignored. Otherwise the container ID is sent
    // as decimal text, 101 becoming "101", and new_eid stays unset.
    if (newEid.isValid()) {
        restore->set_new_eid(newEid.toString());
    } else {
        restore->set_ctid(std::to_string(veid));
    }
    // The mode is taken once and kept, because it is needed twice: its progress setting goes into
    // the request, and the same mode then governs runRequest.
    KRLRequestMode mode = takeMode();
    restore->set_progress(mode.progress);
    int32_t code = runRequest(provider_, request, mode, nullptr);
    // A restore can carry two passwords, one for the storage connection and one for the custom
    // storage, and each needs its own wipe.
    wipeSecret(*restore->mutable_storage()->mutable_password());
    wipeSecret(*restore->mutable_custom_storage()->mutable_auth()->mutable_password());
    return code;
}

int32_t KRLBackupMAgentT::selectiveRestore(const KRLEID& eid, const std::string& backupId,
                                           const std::vector<std::string>& files,
                                           const boost::shared_ptr<KRLConnectionInfo>& storage,
                                           const boost::shared_ptr<KRLSelectiveRestoreOptions>& options) {
    krl::wire::Request request;
    request.set_target_eid(target_.toString());
    krl::wire::SelectiveRestore* restore = request.mutable_selective_restore();
    restore->set_eid(eid.toString());
    restore->set_backup_id(backupId);
    // The paths are passed on in the caller's order and unchanged; an empty list adds no entries
    // to the request.
    for (const std::string& file : files) restore->add_files(file);
    if (storage) storageTargetToWire(*storage, *restore->mutable_storage());
    // Locked files are skipped only on request; without options the flag is false.
    restore->set_skip_locked(options && options->skipLocked);
    // Its progress texts are the files it left out: with logging on, they reach the user.
    int32_t code = runRequest(provider_, request, takeMode(), nullptr, true);
    wipeSecret(*restore->mutable_storage()->mutable_password());
    return code;
}
