#ifndef AGENT_BACKUP_STORE_RECEIVER_H_
#define AGENT_BACKUP_STORE_RECEIVER_H_

#include <grpcpp/grpcpp.h>

#include "agent/server/agent_core.h"
#include "krl.grpc.pb.h"

namespace kragent {

// Serves one backup stream from another node's agent into this node's storage: the storage side of
// RemoteDestination. A stream that ends before its commit leaves nothing listed. Runs on the call's thread.
grpc::Status receiveBackup(AgentCore& core, grpc::ServerContext* context,
                           grpc::ServerReaderWriter<krl::wire::StoreReply, krl::wire::StoreMessage>* stream);

}  // namespace kragent

#endif  // AGENT_BACKUP_STORE_RECEIVER_H_
