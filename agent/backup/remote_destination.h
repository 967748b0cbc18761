#ifndef AGENT_BACKUP_REMOTE_DESTINATION_H_
#define AGENT_BACKUP_REMOTE_DESTINATION_H_

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "agent/backup/backup_destination.h"
#include "agent/core/agent_core.h"
#include "krl.grpc.pb.h"

namespace kragent {

// The storage server is this node itself: its local endpoint (a client's own node).
bool isOwnStorage(const krl::wire::StorageTarget& target);

// A logged-in connection to the storage server's agent, shared by the container backups of one request:
// reached directly with the request's credentials (one-time credentials log in only once), or through this
// node's server group.
class StorageLink {
public:
    static base::Status connect(AgentCore& core, const krl::wire::StorageTarget& target,
                                std::unique_ptr<StorageLink>* link);

    // Opens a backup stream on the link with `context`.
    base::Status openStore(
        grpc::ClientContext* context,
        std::unique_ptr<grpc::ClientReaderWriter<krl::wire::StoreMessage, krl::wire::StoreReply>>* stream);
    // Opens a restore's data stream on the link with `context`.
    base::Status openFetch(grpc::ClientContext* context, const krl::wire::FetchRequest& request,
                           std::unique_ptr<grpc::ClientReader<krl::wire::FetchReply>>* reader);
    const std::string& address() const { return address_; }

private:
    StorageLink() = default;

    std::string address_;
    MemberLink* member_ = nullptr;  // set when the storage server is a member of this node's group
    std::unique_ptr<krl::wire::Agent::Stub> stub_;
    std::string session_;
};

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
