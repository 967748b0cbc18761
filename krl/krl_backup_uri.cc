/*
 * Gathers the fields into a BackupAddress and leaves the text form to formatBackupUri; `storage`
 * is checked and used only when storageGiven is set.
 */
#include "krl/krl_backup_uri.h"

#include "krl/krl_request_handler.h"
#include "util/backup_uri.h"

int32_t KRLBackupURI::uri(KRLURI& out) const {
    BackupAddress address;
    address.id = id;
    address.path = path;
    if (storageGiven) {
        if (storage.kind != KRL_DS_KIND_LOCAL || storage.authName.hasLogin() ||
            !storage.authName.getPassword().empty())
            return KRL_ERR_INVALID_ARGUMENT;
        address.storageFolder = storage.path;
    }
    out.setUri(formatBackupUri(address));
    return 0;
}
