/*
 * Keeps the node that holds the backups in theStorageServer and works out how another node's agent
 * reaches it. storageServer creates the local node on first use, and setStorageServer replaces it
 * with a node connected in up to 3 attempts. finalizeOpenAccessPoints reads the pointer itself,
 * since calling storageServer there could create a node.
 */
#include "common/storage_server.h"

#include "common/local_agent.h"
#include "common/password_reader.h"

namespace {

boost::shared_ptr<BackupServer> theStorageServer;

}  // namespace

boost::shared_ptr<KRLConnectionInfo> connectionInfoFor(const std::string& peerAddress,
                                                       const KRLTransferScope& scope) {
    boost::shared_ptr<BackupServer> server = storageServer();
    // Only a local server and a peer at another address need this; a local peer falls through to
    // the server's own information.
    if (server->isLocal && server->address != peerAddress) return externalConnectionInfo(peerAddress, scope);
    // A copy as plain connection information would lose the member and name the peer's own storage.
    KRLEID member = server->connectionInfo->getServerGroupMember();
    if (member.isValid()) return boost::shared_ptr<KRLConnectionInfo>(new KRLAgentConnectionInfo(member));
    return boost::shared_ptr<KRLConnectionInfo>(new KRLConnectionInfo(*server->connectionInfo));
}

boost::shared_ptr<BackupServer> storageServer() {
    if (!theStorageServer) theStorageServer.reset(new BackupServer(""));
    return theStorageServer;
}

void setStorageServer(const std::string& address) {
    if (theStorageServer && theStorageServer->address == address) return;
    theStorageServer.reset(new BackupServer(address));
    boost::shared_ptr<PasswordReader> reader(new PasswordReader());
    theStorageServer->connect(reader, 3);
}

void finalizeOpenAccessPoints(const std::vector<boost::shared_ptr<Node>>& nodes) {
    KRLAccessPointPtr local = openedLocalAccessPoint();
    auto finalizeRemote = [&local](const Node& node) {
        // Local nodes share one access point, so it is skipped here and finalised once, at the
        // end.
        if (node.accessPoint && !node.isLocal && node.accessPoint != local) node.accessPoint->finalize();
    };
    if (theStorageServer) finalizeRemote(*theStorageServer);
    for (const boost::shared_ptr<Node>& node : nodes) finalizeRemote(*node);
    if (local) local->finalize();
}
