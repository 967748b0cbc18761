#ifndef AGENT_BACKUP_STORE_RECEIVER_H_
#define AGENT_BACKUP_STORE_RECEIVER_H_

#include <grpcpp/grpcpp.h>

#include "agent/access/transfer_scope.h"
#include "agent/core/agent_core.h"
#include "krl.grpc.pb.h"

namespace kragent {

// Serves one backup stream from another node's agent into this node's storage: the storage side of
// RemoteDestination. A stream that ends before its commit leaves nothing listed. A transfer session's `scope`
// bounds what the stream may do (null: any session else). Runs on the call's thread.
grpc::Status receiveBackup(AgentCore& core, grpc::ServerContext* context,
                           grpc::ServerReaderWriter<krl::wire::StoreReply, krl::wire::StoreMessage>* stream,
                           TransferScope* scope);

}  // namespace kragent

#endif  // AGENT_BACKUP_STORE_RECEIVER_H_
