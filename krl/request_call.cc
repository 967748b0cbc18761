/*
 * Runs one streaming call to an agent and reduces its events and final gRPC status to a single
 * CallOutcome. The thread in run reads the stream, while cancel and disconnect may come from other
 * threads; they share only the atomic flags and the client context with it. An outcome event in
 * the stream takes precedence, and the status is consulted through endedWith only when there was
 * none.
 */
#include "krl/request_call.h"

#include <cstdio>

#include "krl/diagnostics.h"
#include "krl/krl_text.h"
#include "krl/wire_convert.h"
#include "proto/operation_name.h"
#include "proto/transport.h"

void RequestCall::cancel() {
    // The flag is set before the call is cancelled, so that endedWith finds it when the CANCELLED
    // status arrives.
    cancelled_ = true;
    context_.TryCancel();
}

void RequestCall::disconnect() {
    disconnected_ = true;
    context_.TryCancel();
}

// To be called once per object, since a gRPC client context can't serve a second call.
CallOutcome RequestCall::run(const AgentSession& session, const krl::wire::Request& request,
                             const ResultSink& sink, KRLRequestHandlerPrototype* handler, bool log,
                             bool printProgress) {
    std::string name = operationName(request);
    if (log) debugLog(name + " for " + request.target_eid() + ": sent");
    // Metadata has to be in the context before the call starts, as it is sent with the call's
    // opening.
    context_.AddMetadata(kSessionMetadataKey, session.token);
    std::unique_ptr<grpc::ClientReader<krl::wire::Event>> reader = session.stub->Call(&context_, request);

    bool started = false;
    // Reports the start once, at the first event that shows the request running. An error as the
    // first event doesn't pass here, so the handler then sees handleError without handleStart.
    auto start = [&] {
        if (started) return;
        started = true;
        if (handler != nullptr) handler->handleStart();
    };
    bool decided = false;
    CallOutcome outcome = CallOutcome::broken();
    // Runs once per call: the loop skips events once decided is set, and the status is used only
    // while it is not. The handler is therefore told of exactly one outcome.
    auto decide = [&](CallOutcome result) {
        decided = true;
        outcome = std::move(result);
        if (handler != nullptr) outcome.deliverTo(*handler);
    };

    krl::wire::Event event;
    // The stream is read to its end even after the outcome, so that its status is collected; events after
    // the outcome are not passed on.
    while (reader->Read(&event)) {
        if (decided) continue;
        switch (event.kind_case()) {
            case krl::wire::Event::kStarted:
                start();
                break;
            case krl::wire::Event::kProgress: {
                start();
                // The agent's texts name containers' files: they reach the user escaped.
                const std::string info = printableText(event.progress().info());
                if (printProgress && !info.empty()) std::fprintf(stderr, "%s\n", info.c_str());
                if (handler != nullptr) {
                    KRLRequestProgressData progress;
                    progress.percent = event.progress().percent();
                    progress.info = KRLInfo(info);
                    handler->handleProgress(progress);
                }
                break;
            }
            case krl::wire::Event::kSuccess:
                start();
                // Without a sink the result is ignored and the request succeeds. A sink that
                // returns false makes it broken, although the agent reported success.
                decide(!sink || sink(*event.mutable_success()) ? CallOutcome::success()
                                                               : CallOutcome::broken());
                break;
            case krl::wire::Event::kPart:
                start();
                // Parts need a sink, as dropping one would lose data unnoticed. An accepted part
                // decides nothing and reading goes on; a refused one settles the outcome, and a
                // later success event no longer changes it.
                if (!sink || !sink(*event.mutable_part())) decide(CallOutcome::broken());
                break;
            case krl::wire::Event::kError:
                decide(CallOutcome::error(errorCodeFromWire(event.error().code()),
                                          printableText(event.error().message())));
                break;
            case krl::wire::Event::KIND_NOT_SET:
                break;
        }
    }
    grpc::Status status = reader->Finish();
    // A cancel that arrives after the success event therefore still leaves a success.
    if (!decided) decide(endedWith(status));
    if (log) debugLog(name + " for " + request.target_eid() + ": " + outcome.describe());
    return outcome;
}

CallOutcome RequestCall::endedWith(const grpc::Status& status) const {
    switch (status.error_code()) {
        case grpc::StatusCode::CANCELLED:
            // Without a cancel of ours, the agent (or its shutdown) ended the call.
            return cancelled_ && !disconnected_ ? CallOutcome::cancelled() : CallOutcome::disconnected();
        case grpc::StatusCode::UNAVAILABLE:
            return CallOutcome::disconnected();
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            return CallOutcome::timeout();
        case grpc::StatusCode::UNAUTHENTICATED:
        case grpc::StatusCode::PERMISSION_DENIED:
            return CallOutcome::error(KRL_ERR_ACCESS_DENIED, status.error_message());
        default:
            // OK without an outcome event, or a failure of the transport itself.
            return CallOutcome::broken();
    }
}
