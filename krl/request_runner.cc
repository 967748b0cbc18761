/*
 * Starts a request on the caller's thread or on a library thread, and sees to it that a handler
 * gets its closing calls on each path. A call is registered with the access point by track before
 * it runs and removed by untrack after it, which lets a finalize reach it and wait for it. The
 * outcome's code travels back through a promise that only a sync caller waits on.
 */
#include "krl/request_runner.h"

#include <future>
#include <memory>

#include "krl/grpc_access_point.h"
#include "krl/library_thread.h"

int32_t runRequest(const KRLAccessPointPtr& provider, const krl::wire::Request& request, KRLRequestMode mode,
                   const ResultSink& sink, bool logProgress) {
    // A provider of another type gives null here and ends in the disconnected branch below, like
    // one without a session.
    boost::intrusive_ptr<GrpcAccessPoint> accessPoint(dynamic_cast<GrpcAccessPoint*>(provider.get()));
    std::shared_ptr<const AgentSession> session = accessPoint ? accessPoint->session() : nullptr;
    boost::intrusive_ptr<RequestCall> call;
    if (session) {
        call = new RequestCall(provider);
        if (!accessPoint->track(call.get())) call.reset();
    }
    boost::intrusive_ptr<KRLRequestHandlerPrototype> handler = mode.handler;
    if (!call) {
        if (handler) {
            handler->handleDisconnect();
            handler->handleFinish();
        }
        return KRL_ERR_DISCONNECTED;
    }

    if (!handler) {
        CallOutcome outcome = call->run(*session, request, sink, nullptr, mode.log, mode.log && logProgress);
        accessPoint->untrack(call.get());
        return outcome.code;
    }

    // Set before the thread exists, so that the handler has its context by the time of
    // handleStart.
    handler->setContext(call);
    // Shared because std::function needs work that can be copied, which a promise can't be.
    auto finished = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> code = finished->get_future();
    bool log = mode.log;
    bool printProgress = mode.log && logProgress;
    // The request and the sink are captured as copies: an async caller may return, and its own
    // objects go, before the thread uses them.
    bool started = runOnLibraryThread(
        [accessPoint, session, call, handler, request, sink, log, printProgress, finished]() mutable {
            CallOutcome outcome = call->run(*session, request, sink, handler.get(), log, printProgress);
            handler->handleFinish();
            handler->setContext(nullptr);
            // The handler and the session go before the call is unregistered: once a waiting finalize sees
            // the call gone, no handler is called any more and the channel is the access point's alone.
            handler.reset();
            session.reset();
            finished->set_value(outcome.code);
            accessPoint->untrack(call.get());
        });
    if (!started) {
        // The work never ran, so the calls it would have made to the handler are made here, on the
        // caller's thread.
        handler->setContext(nullptr);
        accessPoint->untrack(call.get());
        handler->handleBroken();
        handler->handleFinish();
        return KRL_ERR_BROKEN;
    }
    // For async, 0 says only that the call was started. Dropping the future doesn't block, since
    // it comes from a promise and not from std::async.
    return mode.waitForOutcome ? code.get() : 0;
}
