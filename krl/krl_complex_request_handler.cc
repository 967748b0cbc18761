/*
 * Runs a list of step callbacks as a state machine driven from two sides: the thread that calls a
 * step and the thread that delivers its request's events. runFrom calls a step, and the event
 * handlers keep the request's outcome. Whichever comes second, the step's return or the request's
 * handleFinish, calls settle, which goes on to the next step or ends the chain. chainMutex_ guards
 * the state both sides share and is let go before a step callback, the inner handler or a request
 * context is called, since these may call back into the chain.
 */
#include "krl/krl_complex_request_handler.h"

#include "krl/krl_access_point.h"
#include "krl/library_thread.h"

// The chain as the inner handler sees its request: cancelling it cancels the chain. It holds the chain
// while bound; the chain unbinds it when it ends.
class KRLComplexRequestHandler::ChainContext : public KRLRequestContext {
public:
    explicit ChainContext(KRLComplexRequestHandler* chain) : chain_(chain) {}
    void cancel() override { chain_->cancelChain(); }
    boost::intrusive_ptr<KRLAccessPointPrototype> connection() const override {
        return chain_->runningConnection();
    }

private:
    const boost::intrusive_ptr<KRLComplexRequestHandler> chain_;
};

KRLComplexRequestHandler::KRLComplexRequestHandler(
    const boost::intrusive_ptr<KRLRequestHandlerPrototype>& inner,
    const boost::intrusive_ptr<KRLRefCounter>& context, Callback onFailure, Callback, Callback, Callback)
    : inner_(inner), context_(context), onFailure_(std::move(onFailure)) {}

void KRLComplexRequestHandler::addStepInfo(const KRLStepInfo& step) {
    std::lock_guard<std::mutex> lock(chainMutex_);
    steps_.push_back(step);
}

boost::intrusive_ptr<KRLRefCounter> KRLComplexRequestHandler::getRequestContext() const { return context_; }

KRLRequestErrorData KRLComplexRequestHandler::getLastUserError() const {
    std::lock_guard<std::mutex> lock(chainMutex_);
    return lastUserError_;
}

void KRLComplexRequestHandler::setLastUserError(const KRLRequestErrorData& error) {
    std::lock_guard<std::mutex> lock(chainMutex_);
    lastUserError_ = error;
}

int32_t KRLComplexRequestHandler::start() {
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (started_ || !inner_) return KRL_ERR_FAILED;
        started_ = true;
    }
    // Set before the thread starts: the chain may run to its end, where release() clears self_,
    // before runOnLibraryThread even returns.
    self_ = this;
    boost::intrusive_ptr<KRLRequestContext> chain(new ChainContext(this));
    inner_->setContext(chain);
    // Calls the base class by name because the override here would store the chain's own context
    // as the running request, and cancelChain would then call itself without end.
    KRLRequestHandlerAgentPrototype::setContext(chain);
    boost::intrusive_ptr<KRLComplexRequestHandler> self(this);
    bool running = runOnLibraryThread([self] {
        self->inner_->handleStart();
        self->runFrom(0);
    });
    if (running) return 0;
    // Nothing has been reported to the inner handler yet, so the chain is only unbound; the caller
    // learns of the failure from the return value.
    release();
    return KRL_ERR_BROKEN;
}

void KRLComplexRequestHandler::runFrom(size_t index) {
    // Skipped steps stay in this loop. If step 0 skips and step 1 sends, the loop returns at i =
    // 1, and settle later calls runFrom(2).
    for (size_t i = index;; ++i) {
        Callback step;
        {
            std::unique_lock<std::mutex> lock(chainMutex_);
            if (ended_) return;
            bool cancelled = cancelled_;
            // A cancel is tested along with the end of the list and wins over it: a chain
            // cancelled while its last request succeeds still ends as cancelled.
            if (cancelled || i == steps_.size()) {
                lock.unlock();
                end(cancelled ? Outcome::kCancel : Outcome::kSuccess);
                return;
            }
            // Reset before the step is called, because its request's events can arrive before the
            // callback has returned.
            step_ = i;
            stepSent_ = false;
            requestFinished_ = false;
            outcome_ = Outcome::kNone;
            step = steps_[i].step;
        }
        // A step without a callback counts as skipped.
        int32_t result = step ? step(*this) : static_cast<int32_t>(KRL_STEP_SKIPPED);
        if (result == KRL_STEP_SKIPPED) continue;
        // Any other value takes the failure path, 0 included, not just KRL_STEP_FAILED.
        if (result != KRL_STEP_SENT) {
            fail();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(chainMutex_);
            stepSent_ = true;
            // The request's finish, on its own thread, settles the step once the callback has returned.
            if (!requestFinished_) return;
        }
        // The request finished while stepSent_ was still false, so handleFinish left the settling
        // to this thread.
        settle();
        return;
    }
}

void KRLComplexRequestHandler::settle() {
    size_t next;
    Outcome outcome;
    {
        // Copied out under the lock because runFrom overwrites both for the next step.
        std::lock_guard<std::mutex> lock(chainMutex_);
        next = step_ + 1;
        outcome = outcome_;
    }
    if (outcome == Outcome::kSuccess) {
        runFrom(next);
    } else {
        // A request that finished without telling its outcome is reported as broken.
        end(outcome == Outcome::kNone ? Outcome::kBroken : outcome);
    }
}

void KRLComplexRequestHandler::recordOutcome(Outcome outcome, const KRLRequestErrorData* error) {
    std::lock_guard<std::mutex> lock(chainMutex_);
    // The first outcome stays: an error followed by a cancel is still reported as an error.
    if (outcome_ != Outcome::kNone) return;
    outcome_ = outcome;
    if (error != nullptr) error_ = *error;
}

void KRLComplexRequestHandler::end(Outcome outcome) {
    KRLRequestErrorData error;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (ended_) return;
        // Set in the same locked section as the test, so two threads can't both report an end.
        ended_ = true;
        error = error_;
    }
    switch (outcome) {
        case Outcome::kSuccess:
            inner_->handleSuccess();
            break;
        case Outcome::kError:
            inner_->handleError(error);
            break;
        case Outcome::kTimeout:
            inner_->handleTimeout();
            break;
        case Outcome::kCancel:
            inner_->handleCancel();
            break;
        case Outcome::kNone:
        case Outcome::kBroken:
            inner_->handleBroken();
            break;
        case Outcome::kDisconnect:
            inner_->handleDisconnect();
            break;
    }
    inner_->handleFinish();
    release();
}

void KRLComplexRequestHandler::fail() {
    KRLRequestErrorData error;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (ended_) return;
        ended_ = true;
        // The step sent no request here, so the error is the one it stored with setLastUserError,
        // not the request's error_ that end() reports.
        error = lastUserError_;
    }
    // The failure callback reports to the inner handler, its finish included.
    if (onFailure_) {
        onFailure_(*this);
    } else {
        inner_->handleError(error);
        inner_->handleFinish();
    }
    release();
}

void KRLComplexRequestHandler::release() {
    inner_->setContext(nullptr);
    KRLRequestHandlerAgentPrototype::setContext(nullptr);
    boost::intrusive_ptr<KRLComplexRequestHandler> self;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        running_.reset();
        // The reference is moved to a local declared outside the lock's scope, so that the mutex
        // is unlocked before the object holding it can be destroyed.
        self.swap(self_);
    }
    // `self` may hold the last reference: nothing of this object is used after it goes.
}

void KRLComplexRequestHandler::cancelChain() {
    boost::intrusive_ptr<KRLRequestContext> running;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        // Kept even when no request is running: runFrom sees it before the next step, and
        // setContext passes it on to a request bound later.
        cancelled_ = true;
        running = running_;
    }
    if (running) running->cancel();
}

boost::intrusive_ptr<KRLAccessPointPrototype> KRLComplexRequestHandler::runningConnection() const {
    boost::intrusive_ptr<KRLRequestContext> running;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        running = running_;
    }
    return running ? running->connection() : nullptr;
}

// Does nothing because start() has already given the inner handler its single handleStart.
void KRLComplexRequestHandler::handleStart() {}

void KRLComplexRequestHandler::handleFinish() {
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        requestFinished_ = true;
        // While the step hasn't returned, requestFinished_ is enough: runFrom finds it set and
        // settles.
        if (ended_ || !stepSent_) return;
        // Settled here; the step's own return must not settle it again.
        stepSent_ = false;
    }
    settle();
}

void KRLComplexRequestHandler::handleSuccess() { recordOutcome(Outcome::kSuccess, nullptr); }

void KRLComplexRequestHandler::handleError(const KRLRequestErrorData& error) {
    recordOutcome(Outcome::kError, &error);
}

void KRLComplexRequestHandler::handleProgress(const KRLRequestProgressData& progress) {
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        if (ended_) return;
    }
    inner_->handleProgress(progress);
}

void KRLComplexRequestHandler::handleTimeout() { recordOutcome(Outcome::kTimeout, nullptr); }

void KRLComplexRequestHandler::handleCancel() { recordOutcome(Outcome::kCancel, nullptr); }

void KRLComplexRequestHandler::handleBroken() { recordOutcome(Outcome::kBroken, nullptr); }

void KRLComplexRequestHandler::handleDisconnect() { recordOutcome(Outcome::kDisconnect, nullptr); }

void KRLComplexRequestHandler::setContext(const boost::intrusive_ptr<KRLRequestContext>& context) {
    // A finished request unbinds itself after its finish, by which time the next step may have bound its
    // own: only a new binding counts. A cancel that came before the binding reaches the new request here.
    if (!context) return;
    bool cancelled;
    {
        std::lock_guard<std::mutex> lock(chainMutex_);
        // Storing the context and reading the flag under one lock leaves no gap: cancelChain
        // either finds this request in running_ or has already set cancelled_.
        running_ = context;
        cancelled = cancelled_;
    }
    if (cancelled) context->cancel();
}
