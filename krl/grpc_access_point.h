#ifndef KRL_GRPC_ACCESS_POINT_H_
#define KRL_GRPC_ACCESS_POINT_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "krl/endpoint.h"
#include "krl/env_cache.h"
#include "krl/krl_access_point.h"
#include "krl/outcome.h"
#include "krl/request_call.h"

// An access point over gRPC: one channel and one login session per agent. initialize connects on a library
// thread; afterwards requests take the session and register their calls, so that finalize can end them.
// Every operation is thread-safe.
class GrpcAccessPoint : public KRLAccessPointPrototype {
public:
    GrpcAccessPoint() = default;

    // Failures are reported to the handler with negative codes: KRL_ERR_UNREACHABLE when the agent cannot
    // be reached, KRL_ERR_ACCESS_DENIED with the agent's message when it refuses the login. flags are not
    // used. A cancel through the handler while connecting is not looked at.
    int32_t initialize(const boost::shared_ptr<KRLConnectionInfo>& info,
                       const boost::intrusive_ptr<KRLRequestHandlerPrototype>& handler,
                       uint32_t flags) override;
    boost::intrusive_ptr<KRLEnvCache> getEnvCache() const override;
    KRLEID getMasterEID() const override;
    KRLEID getRootEID() const override;
    // Ends running requests as disconnected, waits (briefly, and not on a library thread) until they have
    // delivered handleFinish, and closes the channel. Idempotent.
    void finalize() override;

    // The session requests are sent through; null unless connected.
    std::shared_ptr<const AgentSession> session() const;
    // Registers a call for finalize to end; false once finalized. Every registered call is unregistered.
    bool track(RequestCall* call);
    void untrack(RequestCall* call);

private:
    enum class State { kNew, kConnecting, kReady, kFinalized };

    // The work of initialize on the library thread: log in, read the environments, report to the handler.
    void connect(const Endpoint& endpoint, const std::string& endpointError, const KRLAuthName& credentials,
                 KRLRequestHandlerPrototype& handler);
    CallOutcome login(const Endpoint& endpoint, const KRLAuthName& credentials, AgentSession& session,
                      krl::wire::LoginReply& reply);
    // The environments, and apart the containers listed without their configuration (KRLEnvList).
    CallOutcome readEnvironments(const AgentSession& session, const std::string& rootEid,
                                 std::vector<KRLEnvPtr>& envs, std::vector<KRLEnvPtr>& withoutConfig);

    mutable std::mutex mutex_;
    std::condition_variable idle_;  // signalled when the last registered call is unregistered
    State state_ = State::kNew;
    std::shared_ptr<const AgentSession> session_;
    KRLEID rootEid_;
    KRLEID masterEid_;
    boost::intrusive_ptr<EnvCache> cache_;
    std::set<RequestCall*> calls_;
};

#endif  // KRL_GRPC_ACCESS_POINT_H_
