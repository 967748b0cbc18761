#ifndef AGENT_GROUP_SERVER_GROUP_H_
#define AGENT_GROUP_SERVER_GROUP_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/group/group_trust.h"
#include "agent/group/member_link.h"
#include "agent/node/environments.h"
#include "agent/node/node_layout.h"
#include "agent/node/node_settings.h"
#include "base/status.h"

namespace kragent {

// The server group as this node sees it: the master and the members in the group's order (the master first
// when GROUP_MEMBERS doesn't name it), one of them perhaps this node. Every node of the group carries the
// same GROUP_MASTER and GROUP_MEMBERS and the same group key, and serves requests for the other members'
// environments by forwarding them. What the other members are (root EID, node, containers) is learned from
// them and kept for a moment, so that one client's connection asks each member once; a member that can't be
// reached is left out of the group's list until it answers again. Thread-safe.
class ServerGroup {
public:
    // Loads the group key when the settings name a group; a group without a usable key is a configuration
    // error. `group` stays null when the node belongs to no group. `listen` and the node's ADDRESSES tell
    // which group address is this node's own. `tls`, this node's identity, must outlive the group.
    static base::Status open(const NodeLayout& layout, const NodeSettings& settings,
                             const std::string& rootEid, const std::vector<std::string>& listen,
                             const TlsIdentity& tls, std::unique_ptr<ServerGroup>* group);

    GroupTrust& trust() { return *trust_; }

    // The master's root EID; empty (with a line in the log) when the master has never been reached.
    std::string masterEid();
    // The root EIDs of the members that can be reached now, this node's included, in the group's order.
    // Asks the other members afresh.
    std::vector<std::string> list();
    // The node environments of the members named, in the group's order. Fails for an EID that is no
    // member's and for a member that can't be reached.
    base::Status info(const std::vector<std::string>& eids, std::vector<Environment>* envs);
    // Appends the environments of every other member that can be reached: its node and its containers.
    void appendMemberEnvironments(std::vector<Environment>* envs);
    // The link to the member that owns the environment, or null when no other member does.
    MemberLink* findOwner(const std::string& eid);

private:
    // One member. `link` is null for this node.
    struct Member {
        std::string address;
        std::unique_ptr<MemberLink> link;
        // What the member last said; kept while it can't be reached, so that requests for its environments
        // get a clear error.
        std::string rootEid;
        std::vector<Environment> envs;
        bool reachable = false;
        bool asked = false;
        bool self = false;  // learned: the member's root EID is this node's
    };

    ServerGroup(const NodeSettings& settings, std::string rootEid, std::unique_ptr<GroupTrust> trust);
    // Asks every other member for its environments, unless a round ended less than `maxAge` before the call
    // or, with `maxAge` 0, began after the call.
    void refresh(std::chrono::milliseconds maxAge);
    MemberLink* ownerLocked(const std::string& eid);

    const NodeSettings settings_;
    const std::string rootEid_;
    std::unique_ptr<GroupTrust> trust_;
    std::vector<Member> members_;   // fixed after open; the learned fields are guarded by mutex_
    MemberLink* master_ = nullptr;  // null when this node is the master
    std::mutex refreshMutex_;       // one round of questions at a time
    std::mutex mutex_;
    // When the last round of questions began and ended; guarded by mutex_.
    std::chrono::steady_clock::time_point refreshBegan_;
    std::chrono::steady_clock::time_point refreshEnded_;
    bool refreshed_ = false;  // guarded by mutex_
};

}  // namespace kragent

#endif  // AGENT_GROUP_SERVER_GROUP_H_
