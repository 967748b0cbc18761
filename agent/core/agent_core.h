#ifndef AGENT_CORE_AGENT_CORE_H_
#define AGENT_CORE_AGENT_CORE_H_

#include <memory>
#include <string>
#include <vector>

#include "agent/access/login_throttle.h"
#include "agent/access/one_time_credentials.h"
#include "agent/access/password_checks.h"
#include "agent/access/sessions.h"
#include "agent/access/user_file.h"
#include "agent/core/fault_switch.h"
#include "agent/core/login_marks.h"
#include "agent/core/storage_folders.h"
#include "agent/group/server_group.h"
#include "agent/node/container_claims.h"
#include "agent/node/eid_registry.h"
#include "agent/node/node_key.h"
#include "agent/node/node_layout.h"
#include "agent/node/node_settings.h"
#include "agent/node/storage_config.h"
#include "agent/node/tls_identity.h"
#include "base/status.h"

namespace kragent {

// Everything the agent's servers share: the node's identity, its stored settings, its server group, the
// users and the sessions. Built once at start, before any server runs; lives until they have stopped. Every
// member is either immutable or thread-safe.
struct AgentCore {
    // Reads the node's settings under the prepared layout, making what a first start lacks; a failure means
    // the configuration is bad and the agent must not start.
    static base::Status open(const NodeLayout& layout, std::vector<std::string> listen, FaultSwitch faults,
                             std::unique_ptr<AgentCore>* core);

    NodeLayout layout;
    NodeSettings settings;
    std::unique_ptr<EidRegistry> eids;
    std::unique_ptr<NodeKey> key;
    TlsIdentity tls;
    std::unique_ptr<StorageConfigStore> storage;
    std::unique_ptr<ServerGroup> group;  // null when the node belongs to no server group
    UserFile users;
    PasswordChecks passwordChecks;
    LoginThrottle loginThrottle;
    SessionRegistry sessions;
    OneTimeCredentials oneTime;
    std::vector<std::string> listen;  // the IPs served over TCP, in the order given
    FaultSwitch faults;
    StorageFolders storageFolders;
    ContainerClaims claims;  // the containers that requests are restoring or renumbering now
    LoginMarks loginMarks;   // which TCP connections have logged in

private:
    AgentCore(const NodeLayout& layout, const NodeSettings& settings);
};

}  // namespace kragent

#endif  // AGENT_CORE_AGENT_CORE_H_
