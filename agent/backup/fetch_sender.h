#ifndef AGENT_BACKUP_FETCH_SENDER_H_
#define AGENT_BACKUP_FETCH_SENDER_H_

#include <grpcpp/grpcpp.h>

#include "agent/access/transfer_scope.h"
#include "agent/core/agent_core.h"
#include "krl.grpc.pb.h"

namespace kragent {

// Serves one restore's data stream to another node's agent from this node's storage: the storage side of
// RestoreSource. A transfer session's `scope` bounds what may be read (null: any session else). Runs on the
// call's thread.
grpc::Status sendBackup(AgentCore& core, grpc::ServerContext* context, const krl::wire::FetchRequest& request,
                        grpc::ServerWriter<krl::wire::FetchReply>* writer, TransferScope* scope);

}  // namespace kragent

#endif  // AGENT_BACKUP_FETCH_SENDER_H_
