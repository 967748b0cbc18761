#ifndef AGENT_NODE_NODE_SETTINGS_H_
#define AGENT_NODE_NODE_SETTINGS_H_

#include <string>
#include <vector>

#include "agent/access/access_limits.h"
#include "base/status.h"
#include "store/pool_location.h"

namespace kragent {

// The node's identity and its server group as node.conf gives them, read once at start.
struct NodeSettings {
    std::string name;  // NAME, else the machine's host name; the node's own identifying text
    std::string hostname;
    std::vector<std::string> addresses;
    // GROUP_MASTER: the address of the server group master's agent, perhaps this node's own; without it, a
    // node with GROUP_MEMBERS is the master itself.
    std::string groupMaster;
    // GROUP_MEMBERS: the addresses of the group members' agents in the group's order, perhaps this node's.
    std::vector<std::string> groupMembers;
    // TLS_CERTIFICATE and TLS_KEY: the administrator's certificate and key for the node (PEM files), given
    // together; without them the node makes its own under the root. TLS_CA: the CA certificate that
    // vouches for the peers this node reaches. Relative paths are under the root.
    std::string tlsCertificate;
    std::string tlsKey;
    std::string tlsCa;
    // LOGIN_*, SESSIONS, USER_SESSIONS, SESSION_IDLE, ONE_TIME_CREDENTIALS: whole numbers (durations in
    // seconds).
    AccessLimits access;

    // The limits on TCP clients: connections open at once in all (MAX_CONNECTIONS) and from one address
    // (MAX_CONNECTIONS_PER_ADDRESS), and the seconds a connection has from its arrival to finish its TLS
    // handshake (HANDSHAKE_DEADLINE) and to log in (LOGIN_DEADLINE).
    int maxConnections = 512;
    int maxConnectionsPerAddress = 32;
    int handshakeDeadline = 10;
    int loginDeadline = 30;

    // CEPH_CONF (the cluster's ceph.conf for storage locations in pools), CEPH_TIMEOUT (seconds a request to
    // the cluster may take) and CEPH_LEASE (seconds a pending backup's lock lasts unless renewed).
    store::PoolSettings pools;

    bool inGroup() const { return !groupMaster.empty() || !groupMembers.empty(); }
};

// Reads node.conf; a missing file gives the defaults. A group address must be a host name or an IP address
// (the agents' port is implied). Other keys are ignored.
base::Status loadNodeSettings(const std::string& path, NodeSettings* settings);

// Splits a space-separated list, dropping empty words.
std::vector<std::string> splitWords(const std::string& text);

}  // namespace kragent

#endif  // AGENT_NODE_NODE_SETTINGS_H_
