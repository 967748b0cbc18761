/*
 * Maps a backup type code to a fixed English word, with a fallback for codes it doesn't know.
 */
#include "krl/krl_backup_type.h"

std::string KRLBackupMBase::getBackupTypeString(int32_t type) {
    switch (type) {
        case KRL_BACKUP_FULL:
            return "Full";
        case KRL_BACKUP_INCREMENTAL:
            return "Incremental";
        case KRL_BACKUP_DIFFERENTIAL:
            return "Differential";
        default:
            return "Unknown";
    }
}
