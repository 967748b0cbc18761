/*
 * Builds one folder-listing request from the target, the current folder and the requested window,
 * and sends it through the access point in the mode chosen beforehand. The current folder is
 * copied in at the call, so setCwd must come before listEntries.
 */
#include "krl/krl_filer.h"

#include "krl/request_runner.h"
#include "krl/wire_convert.h"

KRLFilerAgent::KRLFilerAgent(const KRLEID& target, const KRLAccessPointPtr& provider)
    : target_(target), provider_(provider) {}

int32_t KRLFilerAgent::setCwd(const std::string& uri) {
    cwd_ = uri;
    return 0;
}

int32_t KRLFilerAgent::listEntries(const std::vector<std::string>& directories,
                                   std::vector<KRLDirEntryPtr>& entries, const void*, int32_t first,
                                   int32_t count) {
    krl::wire::Request request;
    request.set_target_eid(target_.toString());
    krl::wire::ListBackupEntries* list = request.mutable_list_backup_entries();
    list->set_cwd(cwd_);
    for (const std::string& directory : directories) list->add_directories(directory);
    list->set_first(first);
    list->set_count(count);
    // takeMode also resets the mode, so a handler serves one listing only. The callback holds
    // entries by reference and appends to it, keeping what was there.
    return runRequest(provider_, request, takeMode(), [&entries](krl::wire::Result& result) {
        if (!result.has_backup_entries()) return false;
        for (const krl::wire::BackupEntry& entry : result.backup_entries().entries())
            entries.push_back(dirEntryFromWire(entry));
        return true;
    });
}
