#ifndef KRL_KRL_BACKUP_TYPE_H_
#define KRL_KRL_BACKUP_TYPE_H_

#include <cstdint>
#include <string>

#include "proto/wire_codes.h"

// Types of backup: what a backup request asks for, and the type code of a backup's record.
enum : int32_t {
    KRL_BACKUP_FULL = static_cast<int32_t>(krl::wire::BackupType::kFull),
    KRL_BACKUP_INCREMENTAL = static_cast<int32_t>(krl::wire::BackupType::kIncremental),
    KRL_BACKUP_DIFFERENTIAL = static_cast<int32_t>(krl::wire::BackupType::kDifferential),
};

// What every backup manager shares.
class KRLBackupMBase {
public:
    virtual ~KRLBackupMBase() = default;
    // The readable name of a backup's type code: "Full", "Incremental", "Differential"; "Unknown" for a code
    // of none of these.
    static std::string getBackupTypeString(int32_t type);
};

#endif  // KRL_KRL_BACKUP_TYPE_H_
