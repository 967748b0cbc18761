/*
 * Resolves the request's storage folder, removes the backup through the storage opened there and
 * logs it; each step runs only if the one before succeeded, so the caller gets the first failure.
 */
#include "agent/backup/remove_backup_request.h"

#include <memory>

#include "agent/base/log.h"
#include "agent/core/storage_folders.h"

namespace kragent {
using base::Status;

Status removeBackup(AgentCore& core, const krl::wire::RemoveBackup& request) {
    std::shared_ptr<store::Storage> storage;
    Status status =
        openRequestedStorage(*core.storage, core.storageFolders,
                             request.has_custom_storage() ? &request.custom_storage() : nullptr, &storage);
    if (status.ok()) status = storage->remove(request.backup_id());
    if (status.ok()) logLine("backup " + request.backup_id() + " removed");
    return status;
}

}  // namespace kragent
