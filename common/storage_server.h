#ifndef COMMON_STORAGE_SERVER_H_
#define COMMON_STORAGE_SERVER_H_

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "common/node.h"
#include "krl/krl_connection_info.h"
#include "krl/krl_transfer_scope.h"

// The process's storage server: the node that holds the backups a tool works on. Failures throw as
// common/node.h says. Main thread only.

// The storage server: the one set with setStorageServer, else the local node (connected on first use).
boost::shared_ptr<BackupServer> storageServer();
// Makes the node of the address the storage server and connects it, prompting for credentials when needed.
void setStorageServer(const std::string& address);
// How the peer node's agent reaches the storage server for the transfer `scope` names.
boost::shared_ptr<KRLConnectionInfo> connectionInfoFor(const std::string& peerAddress,
                                                       const KRLTransferScope& scope);

// Finalises the access points that are open, without opening any: the storage server's when it is remote,
// then those of the given remote nodes, then the local one.
void finalizeOpenAccessPoints(const std::vector<boost::shared_ptr<Node>>& nodes = {});

#endif  // COMMON_STORAGE_SERVER_H_
