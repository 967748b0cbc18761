#ifndef KRL_REQUEST_CALL_H_
#define KRL_REQUEST_CALL_H_

#include <grpcpp/client_context.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "krl.grpc.pb.h"
#include "krl/krl_access_point.h"
#include "krl/krl_request_handler.h"
#include "krl/outcome.h"

// A logged-in connection to an agent: the channel, the stub on it and the session token every call carries.
struct AgentSession {
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<krl::wire::Agent::Stub> stub;
    std::string token;
};

// Receives the result of a request that succeeded, and before it each part of a result sent in parts;
// false when the result is not what the operation expects (the request then counts as broken). Runs on
// the thread that reads the reply stream.
using ResultSink = std::function<bool(krl::wire::Result& result)>;

// One call to an agent: the library's side of a running request, which a handler's doCancel reaches and
// which finalize ends. cancel and disconnect may come from any thread while the call runs.
class RequestCall : public KRLRequestContext {
public:
    explicit RequestCall(KRLAccessPointPtr accessPoint) : accessPoint_(std::move(accessPoint)) {}

    // The user's cancel: the call ends and the request reports handleCancel.
    void cancel() override;
    KRLAccessPointPtr connection() const override { return accessPoint_; }
    // The access point's finalize: the call ends and the request reports handleDisconnect.
    void disconnect();

    // The context of the one gRPC call this object makes (deadline, metadata).
    grpc::ClientContext& context() { return context_; }

    // Sends the request and reads its reply stream, delivering start, progress and the outcome to handler
    // (when given; handleFinish is the caller's). Returns the outcome. Blocks until the call has ended.
    // `printProgress` also writes each progress text to stderr.
    CallOutcome run(const AgentSession& session, const krl::wire::Request& request, const ResultSink& sink,
                    KRLRequestHandlerPrototype* handler, bool log, bool printProgress = false);

private:
    // The outcome of a call that ended with status and without an outcome event.
    CallOutcome endedWith(const grpc::Status& status) const;

    grpc::ClientContext context_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> disconnected_{false};
    KRLAccessPointPtr accessPoint_;
};

#endif  // KRL_REQUEST_CALL_H_
