#ifndef AGENT_BACKUP_STORAGE_LINK_H_
#define AGENT_BACKUP_STORAGE_LINK_H_

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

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

}  // namespace kragent

#endif  // AGENT_BACKUP_STORAGE_LINK_H_
