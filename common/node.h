#ifndef COMMON_NODE_H_
#define COMMON_NODE_H_

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "krl/krl_access_point.h"
#include "krl/krl_connection_info.h"
#include "krl/krl_eid.h"
#include "krl/krl_env.h"
#include "krl/krl_transfer_scope.h"

class PasswordReader;

// An agent endpoint named by an address text [login[:passw]@]address; the empty text, the loopback names
// and every name the local agent reports as its own mean the local node. A local node is connected when
// constructed and shares the one local access point; a remote node is connected by connect. Every failure
// here throws ProcessExit with one line and status 1. Main thread only.
class Node {
public:
    explicit Node(const std::string& text);
    explicit Node(const boost::shared_ptr<KRLConnectionInfo>& info);
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // One connection attempt with the node's connection information: true connected, false credentials
    // refused.
    bool openConnection();
    // Connects the node: through the local agent's server group when it is a member, else directly with up
    // to `attempts` attempts, asking the reader (when given) for missing credentials and after each refusal.
    void connect(const boost::shared_ptr<PasswordReader>& reader, int attempts);
    // For the local node: takes the local access point. False for a remote node.
    bool attachLocal();

    boost::shared_ptr<KRLConnectionInfo> connectionInfo;
    KRLAccessPointPtr accessPoint;
    // The address part of the text for a remote node; the local node's own identifying text for it.
    std::string address;
    KRLEID eid;
    bool isLocal = false;
};

// The node that holds the backups.
class BackupServer : public Node {
public:
    using Node::Node;
    ~BackupServer() override = default;
};

// The operations below that reach an agent fail as Node does.

// Splits [login[:passw]@]address into the connection information; false when the text is malformed.
bool parseAddress(const std::string& text, KRLConnectionInfo& info);

// Both local, or the same address text.
bool sameNode(const Node& a, const Node& b);

// The one access point to the local agent, opened on first use.
KRLAccessPointPtr localAccessPoint();
// The local agent belongs to a server group with a master.
bool localMasterIsValid();
// A copy of a local environment; empty when the local agent does not know it.
KRLEnvPtr localEnvironment(const KRLEID& eid);
// The local node's own identifying text.
std::string localNodeName();
// The text names the local node: its identifying text, its configured name or one of its addresses.
bool isLocalAddress(const std::string& text);
// The server-group member named by the text (identifying text, host name or first address); empty if none.
KRLEID findInServerGroup(const KRLAccessPointPtr& accessPoint, const std::string& text);
// Connection information with one-time credentials under which the peer's agent reaches the local agent for
// the one transfer `scope` names.
boost::shared_ptr<KRLConnectionInfo> externalConnectionInfo(const std::string& peerAddress,
                                                            const KRLTransferScope& scope);
// How the peer node's agent reaches the storage server for the transfer `scope` names.
boost::shared_ptr<KRLConnectionInfo> connectionInfoFor(const std::string& peerAddress,
                                                       const KRLTransferScope& scope);

// The storage server: the one set with setStorageServer, else the local node (connected on first use).
boost::shared_ptr<BackupServer> storageServer();
// Makes the node of the address the storage server and connects it, prompting for credentials when needed.
void setStorageServer(const std::string& address);
// A connected local node.
boost::shared_ptr<Node> makeLocalNode();

// Finalises the access points that are open, without opening any: the storage server's when it is remote,
// then those of the given remote nodes, then the local one.
void finalizeOpenAccessPoints(const std::vector<boost::shared_ptr<Node>>& nodes = {});

#endif  // COMMON_NODE_H_
