/*
 * Opens and closes a gRPC connection to an agent and keeps what was learned while connecting.
 * initialize claims the state and starts connect on a library thread, which makes the channel,
 * logs in, reads the environments, publishes everything under mutex_ and then reports to the
 * handler. Requests obtain the connection through session() and register with track and untrack,
 * so that finalize can end them. The state decides each race: once finalized it stays so, and a
 * connection attempt still under way ends as disconnected.
 */
#include "krl/grpc_access_point.h"

#include <chrono>
#include <cstdlib>

#include "krl/channel.h"
#include "krl/diagnostics.h"
#include "krl/library_thread.h"
#include "krl/wire_convert.h"
#include "proto/connect_failure.h"
#include "proto/transport.h"
#include "util/secret.h"

namespace {

// Reaching an agent and logging in is quick when the agent is there; an unroutable host is given up soon.
constexpr auto kLoginDeadline = std::chrono::seconds(5);
// Reading a node's environments is one pass over its configuration files.
constexpr auto kEnvironmentsDeadline = std::chrono::seconds(30);
// How long finalize waits for running requests to deliver their finish after it has cancelled them.
constexpr auto kFinalizeWait = std::chrono::seconds(5);

// Reports a failed connection attempt: the error, then the finish. The connection's callers tell failure by
// a negative code.
void reportFailure(KRLRequestHandlerPrototype& handler, int32_t code, const std::string& message) {
    KRLRequestErrorData error;
    // A zero or positive code would read as success to callers that test for a negative one, so it
    // is replaced: 0 becomes KRL_ERR_FAILED, while KRL_ERR_UNREACHABLE passes unchanged.
    error.code = code < 0 ? code : KRL_ERR_FAILED;
    error.message = message;
    handler.handleError(error);
    handler.handleFinish();
}

}  // namespace

// Both arguments are ignored: the new object makes its own cache once it has connected.
boost::intrusive_ptr<KRLAccessPointPrototype> KRLAccessPointPrototype::createInstance(
    const boost::intrusive_ptr<KRLAccessPrototype>&, const boost::intrusive_ptr<KRLEnvCache>&) {
    quietTransportLogging();
    return new GrpcAccessPoint();
}

int32_t GrpcAccessPoint::initialize(const boost::shared_ptr<KRLConnectionInfo>& info,
                                    const boost::intrusive_ptr<KRLRequestHandlerPrototype>& handler,
                                    uint32_t) {
    // The constructor is public, so an object can get here without createInstance having run.
    quietTransportLogging();
    // Without a handler there is nobody to report to, so the return value is the only sign of
    // failure.
    if (!handler) return KRL_ERR_FAILED;
    // Apart from an absent local agent, an attempt that cannot start still ends at its handler: the caller
    // may wait for the finish without looking at the result.
    if (!info) {
        reportFailure(*handler, KRL_ERR_UNREACHABLE, "no connection information");
        return KRL_ERR_UNREACHABLE;
    }
    Endpoint endpoint;
    std::string endpointError;
    // A resolution error is not reported here. It travels with the endpoint to connect, which
    // reports it from the library thread.
    resolveEndpoint(*info, std::getenv(kRuntimeDirVariable), kAgentPort, endpoint, endpointError);
    // The local agent's absence is told at once, so that the caller can say so without waiting.
    if (endpoint.local && !unixSocketAccepts(endpoint.socketPath)) return KRL_ERR_UNREACHABLE;
    bool fresh = false;
    {
        // Test and claim happen under one lock, so of two simultaneous calls only one finds kNew.
        // The lock is released before the handler is called, because a handler that asks this
        // object for its cache or EIDs would otherwise block on mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        fresh = state_ == State::kNew;
        if (fresh) state_ = State::kConnecting;
    }
    if (!fresh) {
        reportFailure(*handler, KRL_ERR_FAILED, "the access point is connecting or was initialised");
        return KRL_ERR_FAILED;
    }
    KRLAuthName credentials(info->getLogin(), info->getPassword());
    // The thread's function holds this reference, along with its own copies of the endpoint and
    // credentials, so the caller may drop the access point while it is connecting.
    boost::intrusive_ptr<GrpcAccessPoint> self(this);
    bool started = runOnLibraryThread([self, endpoint, endpointError, credentials, handler] {
        self->connect(endpoint, endpointError, credentials, *handler);
    });
    if (!started) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Gives the claim back so that initialize can be tried again, unless finalize came in
            // between: kFinalized must not be undone.
            if (state_ == State::kConnecting) state_ = State::kNew;
        }
        reportFailure(*handler, KRL_ERR_FAILED, "can't start a library thread");
        return KRL_ERR_FAILED;
    }
    return 0;
}

void GrpcAccessPoint::connect(const Endpoint& endpoint, const std::string& endpointError,
                              const KRLAuthName& credentials, KRLRequestHandlerPrototype& handler) {
    // This failure stands only when the endpoint could not be resolved; otherwise the outcome is
    // replaced step by step below, each step running only if the one before it succeeded.
    CallOutcome outcome = CallOutcome::error(
        KRL_ERR_UNREACHABLE, "failed to connect to " + endpoint.displayName + ": " + endpointError);
    if (endpointError.empty()) {
        // The session is writable only while this thread alone holds it. Once published in
        // session_ it is shared as const, so the channel, stub and token must be complete by then.
        auto session = std::make_shared<AgentSession>();
        outcome = CallOutcome::success();
        if (endpoint.local) {
            outcome = makeLocalAgentChannel(endpoint, &session->channel);
        } else {
            outcome = makeRemoteAgentChannel(endpoint, kLoginDeadline, &session->channel);
        }
        krl::wire::LoginReply reply;
        std::vector<KRLEnvPtr> envs;
        std::vector<KRLEnvPtr> withoutConfig;
        if (outcome.ok()) {
            session->stub = krl::wire::Agent::NewStub(session->channel);
            outcome = login(endpoint, credentials, *session, reply);
        }
        if (outcome.ok()) outcome = readEnvironments(*session, reply.root_eid(), envs, withoutConfig);
        std::lock_guard<std::mutex> lock(mutex_);
        // Finalize may have run during the login or the reading, or between them. Even if both
        // succeeded, the new session must then not be published, since nothing would close it; it
        // is dropped when this block ends.
        if (state_ == State::kFinalized) {
            outcome = CallOutcome::disconnected();
        } else if (outcome.ok()) {
            // State, session, EIDs and cache change under one lock and before handleSuccess, so a
            // caller reacting to success finds them all in place.
            state_ = State::kReady;
            session_ = std::move(session);
            rootEid_ = KRLEID(reply.root_eid());
            masterEid_ = KRLEID(reply.master_eid());
            cache_ = new EnvCache();
            cache_->assign(std::move(envs), std::move(withoutConfig));
        } else {
            // A failed attempt returns to kNew, which allows another initialize on the same
            // object.
            state_ = State::kNew;
        }
    } else {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::kConnecting) state_ = State::kNew;
    }
    debugLog("connection to " + endpoint.displayName + ": " + outcome.describe());
    // mutex_ is no longer held here, so the handler may call back into this access point.
    if (outcome.ok()) {
        handler.handleSuccess();
        handler.handleFinish();
    } else {
        reportFailure(handler, outcome.code, outcome.message);
    }
}

CallOutcome GrpcAccessPoint::login(const Endpoint& endpoint, const KRLAuthName& credentials,
                                   AgentSession& session, krl::wire::LoginReply& reply) {
    boost::intrusive_ptr<RequestCall> call(new RequestCall(this));
    // From here to untrack there must be no early return: calls_ holds a plain pointer, which
    // would dangle once the local reference is gone.
    if (!track(call.get())) return CallOutcome::disconnected();
    krl::wire::LoginRequest request;
    // A local agent is sent no login or password, so the credentials given to initialize have no
    // effect there.
    if (!endpoint.local) {
        request.set_login(credentials.getLogin());
        request.set_password(credentials.getPassword());
    }
    // The deadline is a point in time, counted from here, so time already spent making the channel
    // does not shorten it.
    call->context().set_deadline(std::chrono::system_clock::now() + kLoginDeadline);
    grpc::Status status = session.stub->Login(&call->context(), request, &reply);
    // Wiped as soon as the blocking call has returned, before the status is examined, so that
    // every outcome passes through it.
    wipeSecret(*request.mutable_password());
    untrack(call.get());

    switch (status.error_code()) {
        case grpc::StatusCode::OK:
            session.token = reply.session();
            return CallOutcome::success();
        case grpc::StatusCode::UNAVAILABLE:
        // An agent that does not answer within the five seconds is reported like one that cannot
        // be reached.
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            return CallOutcome::error(KRL_ERR_UNREACHABLE, "failed to connect to " + endpoint.displayName +
                                                               ": " + connectFailureReason(status));
        case grpc::StatusCode::UNAUTHENTICATED:
        case grpc::StatusCode::PERMISSION_DENIED:
            return CallOutcome::error(KRL_ERR_ACCESS_DENIED, status.error_message());
        case grpc::StatusCode::CANCELLED:
            return CallOutcome::disconnected();
        default:
            return CallOutcome::error(KRL_ERR_FAILED, "login failed: " + status.error_message());
    }
}

CallOutcome GrpcAccessPoint::readEnvironments(const AgentSession& session, const std::string& rootEid,
                                              std::vector<KRLEnvPtr>& envs,
                                              std::vector<KRLEnvPtr>& withoutConfig) {
    boost::intrusive_ptr<RequestCall> call(new RequestCall(this));
    if (!track(call.get())) return CallOutcome::disconnected();
    krl::wire::Request request;
    request.set_target_eid(rootEid);
    request.mutable_get_environments();
    call->context().set_deadline(std::chrono::system_clock::now() + kEnvironmentsDeadline);
    // The sink fills the caller's vectors by reference. Environments with an empty config_problem
    // go to envs, the others to withoutConfig: of three environments, one with a problem, two land
    // in the first and one in the second.
    CallOutcome outcome = call->run(
        session, request,
        [&envs, &withoutConfig](krl::wire::Result& result) {
            if (!result.has_envs()) return false;
            for (const krl::wire::Env& env : result.envs().envs())
                (env.config_problem().empty() ? envs : withoutConfig).push_back(envFromWire(env));
            return true;
        },
        nullptr, false);
    untrack(call.get());
    return outcome;
}

// Finalize clears neither the cache nor the EIDs, so these getters keep answering after the
// connection is closed.
boost::intrusive_ptr<KRLEnvCache> GrpcAccessPoint::getEnvCache() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cache_;
}

KRLEID GrpcAccessPoint::getMasterEID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return masterEid_;
}

KRLEID GrpcAccessPoint::getRootEID() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rootEid_;
}

void GrpcAccessPoint::finalize() {
    std::shared_ptr<const AgentSession> closing;
    std::unique_lock<std::mutex> lock(mutex_);
    // Set before the calls are ended, so that track refuses newcomers and calls_ can only shrink
    // from here on.
    state_ = State::kFinalized;
    closing = std::move(session_);
    // Holding mutex_ keeps untrack from removing a call during the loop, so each pointer is still
    // valid. disconnect must therefore not call track or untrack on this thread, as the mutex is
    // not recursive.
    for (RequestCall* call : calls_) call->disconnect();
    // wait_for releases the mutex while waiting, which lets untrack empty the set; after
    // kFinalizeWait finalize goes on even if calls remain.
    if (!onLibraryThread()) idle_.wait_for(lock, kFinalizeWait, [this] { return calls_.empty(); });
    lock.unlock();
    // The channel closes here, as the last reference to the session goes, unless a request still holds it.
}

std::shared_ptr<const AgentSession> GrpcAccessPoint::session() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The caller shares ownership, so a request that has taken the session can go on using it
    // while finalize drops this object's reference.
    return state_ == State::kReady ? session_ : nullptr;
}

bool GrpcAccessPoint::track(RequestCall* call) {
    // The state test and the insertion share one lock: a call is either in the set when finalize
    // walks it or refused here, with no gap between.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kFinalized) return false;
    calls_.insert(call);
    return true;
}

void GrpcAccessPoint::untrack(RequestCall* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.erase(call);
    if (calls_.empty()) idle_.notify_all();
}
