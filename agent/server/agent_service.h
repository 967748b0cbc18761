#ifndef AGENT_SERVER_AGENT_SERVICE_H_
#define AGENT_SERVER_AGENT_SERVICE_H_

#include <grpcpp/grpcpp.h>

#include <memory>
#include <string>

#include "agent/access/sessions.h"
#include "agent/core/agent_core.h"
#include "agent/server/login_checks.h"
#include "krl.grpc.pb.h"

namespace kragent {

// The agent's gRPC service on one transport. On the local socket (whose peers were checked when accepted)
// Login needs no credentials; over TCP it needs a user's login and password, one-time credentials, or the
// proof of another member of the node's server group. Call needs a session opened on the same transport; on
// the local socket, a request for another group member's environment is passed on to that member. gRPC
// calls it on its own threads, concurrently.
class AgentService final : public krl::wire::Agent::Service {
public:
    AgentService(Transport transport, AgentCore& core);
    AgentService(const AgentService&) = delete;
    AgentService& operator=(const AgentService&) = delete;

    grpc::Status Login(grpc::ServerContext* context, const krl::wire::LoginRequest* request,
                       krl::wire::LoginReply* reply) override;
    grpc::Status Call(grpc::ServerContext* context, const krl::wire::Request* request,
                      grpc::ServerWriter<krl::wire::Event>* writer) override;
    // A backup streamed in from another node's agent; any session opened over TCP may send one, a transfer
    // session only within its scope.
    grpc::Status Store(
        grpc::ServerContext* context,
        grpc::ServerReaderWriter<krl::wire::StoreReply, krl::wire::StoreMessage>* stream) override;

    // A backup's data streamed out to another node's agent that restores it; any session opened over TCP may
    // ask for one, a transfer session only within its scope.
    grpc::Status Fetch(grpc::ServerContext* context, const krl::wire::FetchRequest* request,
                       grpc::ServerWriter<krl::wire::FetchReply>* writer) override;

private:
    // The session token the call carries; empty when none.
    static std::string sessionToken(const grpc::ServerContext& context);
    // Whether the call may go on: its session is valid; the connection then counts as logged in.
    bool admit(const SessionUse& session, const grpc::ServerContext& context);
    // Serves a client's request for another member's environment through that member's agent: its events
    // come back unchanged; a member out of reach makes the request's error.
    grpc::Status forward(MemberLink& member, grpc::ServerContext* context, const krl::wire::Request& request,
                         grpc::ServerWriter<krl::wire::Event>* writer);

    const Transport transport_;
    AgentCore& core_;
    LoginChecks logins_;  // over TCP
};

}  // namespace kragent

#endif  // AGENT_SERVER_AGENT_SERVICE_H_
