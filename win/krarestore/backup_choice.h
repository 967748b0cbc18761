#ifndef WIN_KRARESTORE_BACKUP_CHOICE_H_
#define WIN_KRARESTORE_BACKUP_CHOICE_H_

#include <cstdint>

#include "krl/krl_backup_records.h"
#include "krl/krl_eid.h"

// The backup to restore a container that no longer exists on the local node: among the backups of
// container `veid`, the newest (the earlier one in the list on a tie), and only when it was made on the
// local node `localNodeEid`. Null when there is none.
const KRLBackup* chooseBackupOfMissingContainer(const KRLBackupList& backups, int32_t veid,
                                                const KRLEID& localNodeEid);

#endif  // WIN_KRARESTORE_BACKUP_CHOICE_H_
