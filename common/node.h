#ifndef COMMON_NODE_H_
#define COMMON_NODE_H_

#include <boost/shared_ptr.hpp>
#include <string>

#include "krl/krl_access_point.h"
#include "krl/krl_connection_info.h"
#include "krl/krl_eid.h"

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

// The server-group member named by the text (identifying text, host name or first address); empty if none.
KRLEID findInServerGroup(const KRLAccessPointPtr& accessPoint, const std::string& text);
// A connected local node.
boost::shared_ptr<Node> makeLocalNode();

#endif  // COMMON_NODE_H_
