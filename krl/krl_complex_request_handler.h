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
// outcome handleFinish once. Cancelling the inner handler (its cancel) cancels the running step's request
// and runs no further step. The chain and its step callbacks run on library threads; the step callbacks one
// at a time, in order.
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
    void handleTimeout() override;
    void handleCancel() override;
    void handleBroken() override;
    void handleDisconnect() override;
    void setContext(const boost::intrusive_ptr<KRLRequestContext>& context) override;

private:
    class ChainContext;
    // How the running step's request ended, as the inner handler is told.
    enum class Outcome { kNone, kSuccess, kError, kTimeout, kCancel, kBroken, kDisconnect };

    // Runs the steps from `index` on until one has sent a request, or the chain has ended.
    void runFrom(size_t index);
    // The running step has returned KRL_STEP_SENT and its request has finished.
    void settle();
    void recordOutcome(Outcome outcome, const KRLRequestErrorData* error);
    // Reports the chain's end to the inner handler, once.
    void end(Outcome outcome);
    void fail();
    // Unbinds the chain from the inner handler and lets the chain go.
    void release();
    void cancelChain();
    boost::intrusive_ptr<KRLAccessPointPrototype> runningConnection() const;

    const boost::intrusive_ptr<KRLRequestHandlerPrototype> inner_;
    const boost::intrusive_ptr<KRLRefCounter> context_;
    const Callback onFailure_;
    mutable std::mutex chainMutex_;
    std::vector<KRLStepInfo> steps_;     // guarded by chainMutex_
    KRLRequestErrorData lastUserError_;  // guarded by chainMutex_
    size_t step_ = 0;                    // the running step; guarded by chainMutex_
    bool stepSent_ = false;              // it returned KRL_STEP_SENT; guarded by chainMutex_
    bool requestFinished_ = false;       // its request's handleFinish came; guarded by chainMutex_
    Outcome outcome_ = Outcome::kNone;   // guarded by chainMutex_
    KRLRequestErrorData error_;          // the request's error; guarded by chainMutex_
    bool started_ = false;               // guarded by chainMutex_
    bool cancelled_ = false;             // guarded by chainMutex_
    bool ended_ = false;                 // guarded by chainMutex_
    boost::intrusive_ptr<KRLRequestContext> running_;      // the latest step's call; guarded by chainMutex_
    boost::intrusive_ptr<KRLComplexRequestHandler> self_;  // held from start to the end
};

#endif  // KRL_KRL_COMPLEX_REQUEST_HANDLER_H_
