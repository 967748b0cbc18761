#include "krl/krl_request_handler.h"

#include <chrono>

#include "krl/krl_access_point.h"
#include "krl/outcome.h"

int32_t KRLRequestHandlerPrototype::cancel() {
    doCancel();
    return 0;
}

void KRLRequestHandlerPrototype::handleTimeout() { defaultHandleError(KRL_ERR_TIMEOUT, kTimeoutMessage); }

void KRLRequestHandlerPrototype::handleCancel() { defaultHandleError(KRL_ERR_CANCELLED, kCancelMessage); }

void KRLRequestHandlerPrototype::handleBroken() { defaultHandleError(KRL_ERR_BROKEN, kBrokenMessage); }

void KRLRequestHandlerPrototype::handleDisconnect() {
    defaultHandleError(KRL_ERR_DISCONNECTED, kDisconnectMessage);
}

void KRLRequestHandlerPrototype::doCancel() {
    // The context is copied out so that its cancel runs without the lock: doCancel comes from the signal
    // thread while the library thread may be unbinding the context.
    boost::intrusive_ptr<KRLRequestContext> context = getContext();
    if (context) context->cancel();
}

void KRLRequestHandlerPrototype::setContext(const boost::intrusive_ptr<KRLRequestContext>& context) {
    std::lock_guard<std::mutex> lock(mutex_);
    context_ = context;
}

void KRLRequestHandlerPrototype::defaultHandleError(int32_t code, const std::string& message) {
    KRLRequestErrorData error;
    error.code = code;
    error.message = message;
    handleError(error);
}

boost::intrusive_ptr<KRLRequestContext> KRLRequestHandlerPrototype::getContext() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return context_;
}

boost::intrusive_ptr<KRLAccessPointPrototype> KRLRequestHandlerPrototype::getConnection() const {
    boost::intrusive_ptr<KRLRequestContext> context = getContext();
    return context ? context->connection() : nullptr;
}

int32_t KRLWaiter::wait(int32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs <= 0) {
        woken_.wait(lock, [this] { return signalled_; });
        return 0;
    }
    return woken_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; }) ? 0 : 1;
}

void KRLWaiter::wakeup() {
    // Notified under the lock: a waiting thread that owns the waiter (on its stack, as the connection code
    // does) destroys it as soon as wait returns, which cannot happen before the lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    woken_.notify_all();
}
