#ifndef STORE_CHAIN_PLAN_H_
#define STORE_CHAIN_PLAN_H_

#include <cstdint>
#include <vector>

#include "store/backup_record.h"

namespace store {

// What a container's next backup will be, given its latest chain (the full backup first, then the backups
// on it in commit order; empty when the container has none) and the rules at `now` (Unix seconds). The
// chain is closed, and a full backup starts a new one, once it holds `chainLength` backups after its full
// one, or once its full backup is more than `chainDays` days old.
BackupPlan planBackup(const std::vector<BackupRecord>& latestChain, const ChainRules& rules, int64_t now);

}  // namespace store

#endif  // STORE_CHAIN_PLAN_H_
