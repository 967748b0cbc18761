#ifndef AGENT_SERVER_LOGIN_CHECKS_H_
#define AGENT_SERVER_LOGIN_CHECKS_H_

#include <grpcpp/grpcpp.h>

#include <functional>
#include <memory>
#include <string>

#include "agent/access/transfer_scope.h"
#include "agent/core/agent_core.h"
#include "krl.pb.h"

namespace kragent {

// Checks the logins of TCP clients: a user's login and password, one-time credentials, or the proof of
// another member of the node's server group. Each check waits its turn behind the address's failures (the
// login throttle) and, for a password, other password checks; its outcome counts for the address. A refusal
// is logged (a user by name only when the login is known to be one) and its status is what the client is
// told, the same whether or not the login exists. Any request thread may call.
class LoginChecks {
public:
    explicit LoginChecks(AgentCore& core) : core_(core) {}
    LoginChecks(const LoginChecks&) = delete;
    LoginChecks& operator=(const LoginChecks&) = delete;

    // A user, or one-time credentials: then `scope` receives the transfer they were made for.
    grpc::Status user(const grpc::ServerContext& context, const std::string& login,
                      const std::string& password, std::shared_ptr<TransferScope>* scope);
    // Another server group member's agent; refused with the same message as a user.
    grpc::Status member(const grpc::ServerContext& context, const krl::wire::GroupProof& proof);

private:
    grpc::Status throttled(const grpc::ServerContext& context, const std::function<grpc::Status()>& check);
    grpc::Status checkCredentials(const grpc::ServerContext& context, const std::string& login,
                                  const std::string& password, std::shared_ptr<TransferScope>* scope);

    AgentCore& core_;
};

}  // namespace kragent

#endif  // AGENT_SERVER_LOGIN_CHECKS_H_
