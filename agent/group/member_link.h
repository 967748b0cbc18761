#ifndef AGENT_GROUP_MEMBER_LINK_H_
#define AGENT_GROUP_MEMBER_LINK_H_

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/group/group_trust.h"
#include "agent/node/environments.h"
#include "agent/node/tls_identity.h"
#include "base/status.h"
#include "krl.grpc.pb.h"

namespace kragent {

// This agent's connection to the agent of another member of its server group, logged in with the group's
// trust. One channel and one session, made at first use and made again once the member restarted or could
// not be reached. Thread-safe: concurrent calls share the session.
class MemberLink {
public:
    // `address` is the member's host name or IP address; `trust` and `tls` (this node's own) must outlive
    // the link.
    MemberLink(std::string address, const GroupTrust& trust, const TlsIdentity& tls);
    MemberLink(const MemberLink&) = delete;
    MemberLink& operator=(const MemberLink&) = delete;

    const std::string& address() const { return address_; }

    // The member's root EID; logs in when it is not known yet.
    base::Status rootEid(std::chrono::milliseconds timeout, std::string* eid);
    // The member's own environments: its node first, then its containers.
    base::Status environments(std::chrono::milliseconds timeout, std::vector<Environment>* envs);
    // Sends a client's request to the member and hands each of the member's events to `relay` as it comes.
    // The member's call ends with `caller`: a cancelled client call cancels it. Fails when the member can't
    // be reached or the connection broke, and as ErrorCode::kCancelled when the caller went away.
    base::Status forward(const grpc::ServerContext& caller, const krl::wire::Request& request,
                         const std::function<void(const krl::wire::Event&)>& relay);
    // Opens a backup stream to the member, logged in with the group's trust, on `context`.
    base::Status openStore(
        grpc::ClientContext* context,
        std::unique_ptr<grpc::ClientReaderWriter<krl::wire::StoreMessage, krl::wire::StoreReply>>* stream);

    // Opens a restore's data stream from the member, logged in with the group's trust, on `context`.
    base::Status openFetch(grpc::ClientContext* context, const krl::wire::FetchRequest& request,
                           std::unique_ptr<grpc::ClientReader<krl::wire::FetchReply>>* reader);

private:
    struct Connection {
        std::unique_ptr<krl::wire::Agent::Stub> stub;
        std::string session;
    };

    // The current connection, logging in for a new one when there is none.
    base::Status connect(std::chrono::milliseconds timeout, std::shared_ptr<const Connection>* connection);
    // Forgets the connection unless another has replaced it already.
    void drop(const std::shared_ptr<const Connection>& connection);
    // Runs one request on the member, with a context from `makeContext`, logging in again once when the
    // member no longer knows the session (it restarted).
    base::Status exchange(const std::function<std::unique_ptr<grpc::ClientContext>()>& makeContext,
                          const krl::wire::Request& request, std::chrono::milliseconds loginTimeout,
                          const std::function<void(const krl::wire::Event&)>& relay);
    base::Status unreachable(const grpc::Status& status) const;

    const std::string address_;
    const GroupTrust& trust_;
    const TlsIdentity& tls_;
    std::mutex connectMutex_;  // one login at a time
    std::mutex mutex_;
    std::shared_ptr<const Connection> connection_;  // guarded by mutex_
    std::string rootEid_;                           // guarded by mutex_; kept once learned
};

}  // namespace kragent

#endif  // AGENT_GROUP_MEMBER_LINK_H_
