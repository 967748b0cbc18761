#ifndef KRL_KRL_COMPLEX_REQUEST_HANDLER_H_
#define KRL_KRL_COMPLEX_REQUEST_HANDLER_H_

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "krl/krl_ref_counter.h"
#include "krl/krl_request_handler.h"

// A chain of requests reported to one inner handler as a single request. Each step sends at most one
// request with this handler as the request's handler; the next step runs once that request has succeeded.
// The inner handler sees handleStart once, the steps' progress, then handleSuccess after the last step, or
// handleError (a failed request, or the failure callback after a step that could not send), and in every
// outcome handleFinish once. Cancelling the inner handler (its cancel) cancels the running step's request.
class KRLComplexRequestHandler : public KRLRequestHandlerAgentPrototype {
public:
    // What a step callback returns.
    enum : int32_t {
        KRL_STEP_SENT = 21,     // a request is on its way; its outcome decides
        KRL_STEP_SKIPPED = 17,  // nothing to do: go on with the next step
        KRL_STEP_FAILED = 32,   // failed before sending, its error stored with setLastUserError
    };
    // What the failure callback returns.
    enum : int32_t { KRL_CHAIN_FAILED = 16 };

    using Callback = std::function<int32_t(KRLComplexRequestHandler&)>;

    struct KRLStepInfo {
        std::string name;
        int32_t flags = 0;
        Callback step;
        Callback undo;  // not run by this library; steps are not undone
    };

    // `onFailure` runs (on a library thread) when a step returns KRL_STEP_FAILED; it reports to the inner
    // handler itself. The three callbacks after it are accepted and not run.
    KRLComplexRequestHandler(const boost::intrusive_ptr<KRLRequestHandlerPrototype>& inner,
                             const boost::intrusive_ptr<KRLRefCounter>& context, Callback onFailure,
                             Callback onStart = nullptr, Callback onSuccess = nullptr,
                             Callback onFinish = nullptr);

    void addStepInfo(const KRLStepInfo& step);
    boost::intrusive_ptr<KRLRefCounter> getRequestContext() const;
    KRLRequestErrorData getLastUserError() const;
    void setLastUserError(const KRLRequestErrorData& error);

    // Starts the chain: handleStart on the inner handler, then the first step. 0 when the chain has started;
    // the handler keeps itself alive until the chain has ended.
    virtual int32_t start();

    // The events of the running step's request.
    void handleStart() override;
    void handleFinish() override;
    void handleSuccess() override;
    void handleError(const KRLRequestErrorData& error) override;
    void handleProgress(const KRLRequestProgressData& progress) override;
    void handleDisconnect() override;
    void setContext(const boost::intrusive_ptr<KRLRequestContext>& context) override;
};

#endif  // KRL_KRL_COMPLEX_REQUEST_HANDLER_H_
