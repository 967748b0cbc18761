#ifndef AGENT_BACKUP_LOCAL_DESTINATION_H_
#define AGENT_BACKUP_LOCAL_DESTINATION_H_

#include <memory>

#include "agent/backup/backup_destination.h"
#include "store/storage.h"

namespace kragent {

// A backup into a storage folder of this node: the source's own storage, or the storage side of another
// node's stream.
class LocalDestination : public BackupDestination {
public:
    explicit LocalDestination(std::shared_ptr<store::Storage> storage);

    base::Status begin(const ContainerBackupRequest& request, DestinationPlan* plan) override;
    store::ByteSink& archive() override { return *sink_; }
    base::Status commit(const Removals& removals, krl::wire::BackupRecord* committed,
                        std::vector<std::string>* notes) override;

private:
    std::shared_ptr<store::Storage> storage_;
    ContainerBackupRequest request_;
    std::unique_ptr<store::PendingBackup> pending_;
    std::unique_ptr<store::ByteSink> sink_;  // goes before the pending backup it reports to
};

}  // namespace kragent

#endif  // AGENT_BACKUP_LOCAL_DESTINATION_H_
