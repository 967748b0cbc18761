/*
 * Asks every other member of the group what it is, keeps the answers, and serves lists,
 * descriptions and request routing from them. open fixes the order of the members and their links;
 * from then on refresh is the one place that changes what is known of them, and the queries run a
 * round or reuse a recent one before they read. refreshMutex_ is taken before mutex_ and held for
 * the whole round, while mutex_ covers just the short reads and writes of the learned fields, so
 * no lookup waits for the network because of it.
 */
#include "agent/group/server_group.h"

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "agent/base/log.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

// How long a member may take to answer before it counts as unreachable.
constexpr std::chrono::seconds kAskTimeout(5);
// A client's connection reads the environments, then the group's list and its members' descriptions: the
// list's round of questions serves the descriptions too, and the environments of connections that come
// close together share one round.
constexpr std::chrono::seconds kFreshFor(2);
// A client's login waits for the master's EID; the client gives up on a login after five seconds.
constexpr std::chrono::seconds kMasterTimeout(2);

}  // namespace

ServerGroup::ServerGroup(const NodeSettings& settings, std::string rootEid, std::unique_ptr<GroupTrust> trust)
    : settings_(settings), rootEid_(std::move(rootEid)), trust_(std::move(trust)) {}

Status ServerGroup::open(const NodeLayout& layout, const NodeSettings& settings, const std::string& rootEid,
                         const std::vector<std::string>& listen, const TlsIdentity& tls,
                         std::unique_ptr<ServerGroup>* group) {
    group->reset();
    // A node outside a group gets success with a null group, so callers must test the pointer as
    // well as the status.
    if (!settings.inGroup()) return Status();
    std::unique_ptr<GroupTrust> trust;
    Status status = GroupTrust::load(layout.groupKey(), &trust);
    // A missing key alone is reworded, to tell the operator how to make one; other load errors
    // pass through as they are.
    if (status.is(ErrorCode::kNotFound)) {
        return Status::error(ErrorCode::kNotFound, "the server group's key " + layout.groupKey() +
                                                       " is missing: make it with kragent --root " +
                                                       layout.root() +
                                                       " group init and copy it to every member");
    }
    if (!status.ok()) return status;
    std::unique_ptr<ServerGroup> made(new ServerGroup(settings, rootEid, std::move(trust)));

    // An address is taken as this node's own by exact text, so one written in another form gets a
    // link here and is recognised later, in refresh, by its root EID.
    std::set<std::string> own(listen.begin(), listen.end());
    own.insert(settings.addresses.begin(), settings.addresses.end());
    std::vector<std::string> addresses;
    const std::vector<std::string>& members = settings.groupMembers;
    // With master A and members B, C the order becomes A, B, C; with members B, A, C it stays B,
    // A, C, since the master already has a place there.
    if (!settings.groupMaster.empty() &&
        std::find(members.begin(), members.end(), settings.groupMaster) == members.end()) {
        addresses.push_back(settings.groupMaster);
    }
    for (const std::string& address : members) {
        // An address named twice is kept once, at its first place.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
            addresses.push_back(address);
    }
    for (const std::string& address : addresses) {
        Member member;
        member.address = address;
        if (own.count(address) != 0) {
            member.self = true;
        } else {
            // The links are built on the group's trust_, which is declared before members_ and so
            // is destroyed after them.
            member.link.reset(new MemberLink(address, *made->trust_, tls));
        }
        made->members_.push_back(std::move(member));
    }
    // When the master is this node its link is null, which leaves master_ null, the sign masterEid
    // goes by.
    for (Member& member : made->members_) {
        if (member.address == settings.groupMaster) made->master_ = member.link.get();
    }
    *group = std::move(made);
    return Status();
}

// Asks over the master's link alone instead of running a round, so a slow member elsewhere in the
// group can't hold up a login. A failure is logged and not returned.
std::string ServerGroup::masterEid() {
    if (master_ == nullptr) return rootEid_;
    std::string eid;
    Status status = master_->rootEid(kMasterTimeout, &eid);
    if (!status.ok()) logLine("the server group's master is unknown: " + status.message());
    return eid;
}

// The time of the call is taken before waiting for refreshMutex_, so a caller that waited can use
// the round that ran meanwhile. With maxAge 0, let a round begin at 10 and end at 13: a call made
// at 11 finds it began too early and starts its own at 13, and a call made at 12 that waits behind
// that one reuses it. With maxAge 2 a call at 14 accepts the first round, as 13 >= 12.
void ServerGroup::refresh(std::chrono::milliseconds maxAge) {
    auto asked = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> refreshing(refreshMutex_);
    std::vector<size_t> others;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool fresh = maxAge.count() > 0 ? refreshEnded_ >= asked - maxAge : refreshBegan_ >= asked;
        // refreshed_ is needed because the time points start at the clock's epoch, which could
        // pass for recent when the clock's value is small.
        if (refreshed_ && fresh) return;
        for (size_t i = 0; i < members_.size(); ++i) {
            if (!members_[i].self) others.push_back(i);
        }
    }
    auto began = std::chrono::steady_clock::now();
    // Each thread writes just its own element and the vectors don't grow, so the answers need no
    // lock until the threads are joined.
    std::vector<Status> results(members_.size());
    std::vector<std::vector<Environment>> lists(members_.size());
    std::vector<std::thread> questions;
    for (size_t i : others) {
        MemberLink* link = members_[i].link.get();
        questions.emplace_back(
            [link, &results, &lists, i] { results[i] = link->environments(kAskTimeout, &lists[i]); });
    }
    // The members are asked side by side, so a round lasts about as long as its slowest answer,
    // not the sum of them.
    for (std::thread& question : questions) question.join();

    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i : others) {
        Member& member = members_[i];
        bool wasReachable = member.reachable;
        bool wasAsked = member.asked;
        member.asked = true;
        Status status = results[i];
        // info hands out the first environment as the member's node, so an answer that is empty or
        // starts with something else counts as a failure.
        if (status.ok() && (lists[i].empty() || lists[i].front().type != "node")) {
            status = Status::error(ErrorCode::kFailed,
                                   "server group member " + member.address + " did not describe its node");
        }
        if (!status.ok()) {
            member.reachable = false;
            // Logs a change, not each failed round: the answers fail, fail, succeed, fail give a
            // line for the first, third and fourth.
            if (wasReachable || !wasAsked) logLine(status.message());
            continue;
        }
        member.rootEid = lists[i].front().eid;
        if (member.rootEid == rootEid_) {
            // An address of this node that neither --listen nor ADDRESSES gives.
            member.self = true;
            continue;
        }
        member.envs = std::move(lists[i]);
        member.reachable = true;
        if (!wasReachable) {
            logLine("server group member " + member.address + " is \"" + member.envs.front().text + "\" (" +
                    member.rootEid + ")");
        }
    }
    refreshed_ = true;
    refreshBegan_ = began;
    refreshEnded_ = std::chrono::steady_clock::now();
}

std::vector<std::string> ServerGroup::list() {
    // Who can be reached now: a member that just went away must not be offered as a route.
    refresh(std::chrono::milliseconds(0));
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::string> listed;
    std::vector<std::string> eids;
    // A node reached under two addresses is listed once, at the first of them that is reachable or
    // its own.
    for (const Member& member : members_) {
        if (!member.self && !member.reachable) continue;
        const std::string& eid = member.self ? rootEid_ : member.rootEid;
        if (listed.insert(eid).second) eids.push_back(eid);
    }
    return eids;
}

Status ServerGroup::info(const std::vector<std::string>& eids, std::vector<Environment>* envs) {
    refresh(kFreshFor);
    std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::string> wanted(eids.begin(), eids.end());
    for (const Member& member : members_) {
        const std::string& eid = member.self ? rootEid_ : member.rootEid;
        // A member that has never answered has no EID yet and is skipped. Erasing the EID on its
        // first match keeps a second address of the same node from adding it twice.
        if (eid.empty() || wanted.erase(eid) == 0) continue;
        if (member.self) {
            envs->push_back(describeNode(settings_, rootEid_));
        } else if (member.reachable) {
            envs->push_back(member.envs.front());
        } else {
            return Status::error(ErrorCode::kFailed,
                                 "server group member " + member.address + " (" + eid + ") can't be reached");
        }
    }
    // What is left matched no member; envs may already hold the nodes that did.
    if (!wanted.empty()) {
        return Status::error(ErrorCode::kNotFound, *wanted.begin() + " is no member of the server group");
    }
    return Status();
}

void ServerGroup::appendMemberEnvironments(std::vector<Environment>* envs) {
    refresh(kFreshFor);
    std::lock_guard<std::mutex> lock(mutex_);
    // Starting with this node's EID keeps its own environments out, whatever address they came by.
    std::set<std::string> added{rootEid_};
    for (const Member& member : members_) {
        if (member.self || !member.reachable || !added.insert(member.rootEid).second) continue;
        envs->insert(envs->end(), member.envs.begin(), member.envs.end());
    }
}

// The caller holds mutex_. Unreachable members match too, by what they last said, and the link
// returned stays valid after the lock is released because the links are fixed after open.
MemberLink* ServerGroup::ownerLocked(const std::string& eid) {
    for (const Member& member : members_) {
        if (member.self) continue;
        if (member.rootEid == eid) return member.link.get();
        for (const Environment& env : member.envs) {
            if (env.eid == eid) return member.link.get();
        }
    }
    return nullptr;
}

// Tries what is already known first, so a round is paid for only when the EID is unknown.
MemberLink* ServerGroup::findOwner(const std::string& eid) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (MemberLink* owner = ownerLocked(eid)) return owner;
    }
    // A member's container made since the last round, or a member not asked yet.
    refresh(std::chrono::milliseconds(0));
    std::lock_guard<std::mutex> lock(mutex_);
    return ownerLocked(eid);
}

}  // namespace kragent
