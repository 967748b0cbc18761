#ifndef AGENT_AGENT_CORE_H_
#define AGENT_AGENT_CORE_H_

#include <memory>
#include <string>
#include <vector>

#include "agent/eid_registry.h"
#include "agent/fault_switch.h"
#include "agent/node_key.h"
#include "agent/node_layout.h"
#include "agent/node_settings.h"
#include "agent/one_time_credentials.h"
#include "agent/server_group.h"
#include "agent/sessions.h"
#include "agent/status.h"
#include "agent/storage_config.h"
#include "agent/user_file.h"

namespace kragent {

// Everything the agent's servers share: the node's identity, its stored settings, its server group, the
// users and the sessions. Built once at start, before any server runs; lives until they have stopped. Every
// member is either immutable or thread-safe.
struct AgentCore {
    // Reads the node's settings under the prepared layout, making what a first start lacks; a failure means
    // the configuration is bad and the agent must not start.
    static Status open(const NodeLayout& layout, std::vector<std::string> listen, FaultSwitch faults,
                       std::unique_ptr<AgentCore>* core);

    NodeLayout layout;
    NodeSettings settings;
    std::unique_ptr<EidRegistry> eids;
    std::unique_ptr<NodeKey> key;
    std::unique_ptr<StorageConfigStore> storage;
    std::unique_ptr<ServerGroup> group;  // null when the node belongs to no server group
    UserFile users;
    SessionRegistry sessions;
    OneTimeCredentials oneTime;
    std::vector<std::string> listen;  // the IPs served over TCP, in the order given
    FaultSwitch faults;

private:
    explicit AgentCore(const NodeLayout& layout);
};

}  // namespace kragent

#endif  // AGENT_AGENT_CORE_H_
