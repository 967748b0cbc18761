#ifndef AGENT_BACKUP_REMOTE_DESTINATION_H_
#define AGENT_BACKUP_REMOTE_DESTINATION_H_

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "agent/backup/backup_destination.h"
#include "agent/backup/storage_link.h"
#include "krl.grpc.pb.h"

namespace kragent {

// One container backup streamed to the storage server's agent. The base index comes over the stream into
// `spool` (a private folder of this node), as does the new index before it is sent.
class RemoteDestination : public BackupDestination {
public:
    RemoteDestination(StorageLink& link, const krl::wire::DSConfiguration* customStorage, std::string spool);
    ~RemoteDestination() override;

    base::Status begin(const ContainerBackupRequest& request, DestinationPlan* plan) override;
    store::ByteSink& archive() override;
    base::Status commit(const Removals& removals, krl::wire::BackupRecord* committed,
                        std::vector<std::string>* notes) override;

private:
    class ArchiveStream;

    // The storage's error reply or the stream's end, as the reason the backup failed.
    base::Status failure(const krl::wire::StoreReply* reply);
    base::Status sendFile(const std::string& path);

    StorageLink& link_;
    const krl::wire::DSConfiguration* customStorage_;
    const std::string spool_;
    grpc::ClientContext context_;
    std::unique_ptr<grpc::ClientReaderWriter<krl::wire::StoreMessage, krl::wire::StoreReply>> stream_;
    std::unique_ptr<ArchiveStream> archive_;
    std::string baseIndexPath_;
    std::string indexPath_;
    bool finished_ = false;
};

}  // namespace kragent

#endif  // AGENT_BACKUP_REMOTE_DESTINATION_H_
