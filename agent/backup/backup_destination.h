#ifndef AGENT_BACKUP_BACKUP_DESTINATION_H_
#define AGENT_BACKUP_BACKUP_DESTINATION_H_

#include <string>
#include <vector>

#include "base/status.h"
#include "krl.pb.h"
#include "store/backup_record.h"
#include "store/tree_archiver.h"

namespace kragent {

// One container's backup as the source asks the storage for it.
struct ContainerBackupRequest {
    store::ContainerInfo container;
    store::ChainRules rules;
    int compression = 1;
    std::string description;
};

// What the storage decided for a backup, and where the source reads and writes its indexes.
struct DestinationPlan {
    std::string backupId;
    store::BackupType type = store::BackupType::kFull;
    std::string baseId;
    store::IndexLocator locateIndex;  // the entry indexes of the base's chain, readable here
    std::string indexPath;            // where the new entry index is written
};

// What the storage removes once a backup has landed.
struct Removals {
    bool olderChains = false;  // the container's chains older than the new backup's
    std::string backupId;      // one named backup; empty: none
};

// The storage one container backup goes to: this node's own (a folder) or another node's agent. Used by one
// thread, for one backup: begin, the archive's bytes, commit. Dropped before commit, nothing is listed.
class BackupDestination {
public:
    virtual ~BackupDestination() = default;
    virtual base::Status begin(const ContainerBackupRequest& request, DestinationPlan* plan) = 0;
    virtual store::ByteSink& archive() = 0;
    // Lands the backup (after the new index is complete), then applies the removals: what can't be removed
    // is told in `notes`, since the backup itself has landed.
    virtual base::Status commit(const Removals& removals, krl::wire::BackupRecord* committed,
                                std::vector<std::string>* notes) = 0;
};

}  // namespace kragent

#endif  // AGENT_BACKUP_BACKUP_DESTINATION_H_
