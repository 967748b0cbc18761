#ifndef KRL_KRL_REQUEST_HANDLER_H_
#define KRL_KRL_REQUEST_HANDLER_H_

#include <boost/intrusive_ptr.hpp>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "krl/krl_env.h"
#include "krl/krl_ref_counter.h"
#include "proto/wire_codes.h"

// The codes a handler's error carries: the wire protocol's one code space. The library reports the timeout,
// broken, disconnected and unreachable outcomes itself; every other code may also be an agent's.
enum : int32_t {
    KRL_ERR_FAILED = static_cast<int32_t>(krl::wire::ErrorCode::kFailed),
    KRL_ERR_TIMEOUT = static_cast<int32_t>(krl::wire::ErrorCode::kTimeout),
    KRL_ERR_CANCELLED = static_cast<int32_t>(krl::wire::ErrorCode::kCancelled),
    KRL_ERR_BROKEN = static_cast<int32_t>(krl::wire::ErrorCode::kBroken),
    KRL_ERR_DISCONNECTED = static_cast<int32_t>(krl::wire::ErrorCode::kDisconnected),
    KRL_ERR_UNREACHABLE = static_cast<int32_t>(krl::wire::ErrorCode::kUnreachable),
    KRL_ERR_ACCESS_DENIED = static_cast<int32_t>(krl::wire::ErrorCode::kAccessDenied),
    KRL_ERR_UNKNOWN_OPERATION = static_cast<int32_t>(krl::wire::ErrorCode::kUnknownOperation),
    KRL_ERR_INVALID_ARGUMENT = static_cast<int32_t>(krl::wire::ErrorCode::kInvalidArgument),
    KRL_ERR_NOT_FOUND = static_cast<int32_t>(krl::wire::ErrorCode::kNotFound),
    KRL_ERR_BUSY = static_cast<int32_t>(krl::wire::ErrorCode::kBusy),
};

struct KRLRequestErrorData {
    int32_t code = 0;
    std::string message;
};

struct KRLRequestProgressData {
    int32_t percent = 0;
    KRLInfo info;
};

class KRLAccessPointPrototype;

// The library's side of one running request: what a handler's doCancel cancels.
class KRLRequestContext : public virtual KRLRefCounter {
public:
    // Cancels the call; the agent stops the work and the handler sees handleCancel, then handleFinish.
    virtual void cancel() = 0;
    // The access point the request was sent through.
    virtual boost::intrusive_ptr<KRLAccessPointPrototype> connection() const = 0;
};

// Receives the events of one request. The library calls the handle* operations on its own threads in the
// order start, progress..., success or error (or one of timeout, cancel, broken, disconnect), then finish,
// exactly once per request in every outcome. cancel may be called from any thread while the request runs.
class KRLRequestHandlerPrototype : public virtual KRLRefCounter {
public:
    // Asks the library to cancel the running request; 0 when the cancel was passed on.
    virtual int32_t cancel();
    virtual void handleStart() {}
    virtual void handleFinish() {}
    virtual void handleSuccess() {}
    virtual void handleError(const KRLRequestErrorData&) {}
    virtual void handleProgress(const KRLRequestProgressData&) {}
    // The default reactions turn these outcomes into handleError through defaultHandleError.
    virtual void handleTimeout();
    virtual void handleCancel();
    virtual void handleBroken();
    virtual void handleDisconnect();
    // Cancels the call bound by setContext; nothing when the request is not running.
    virtual void doCancel();
    // The library binds the running call here before the request starts and unbinds it after finish.
    virtual void setContext(const boost::intrusive_ptr<KRLRequestContext>& context);
    virtual void defaultHandleError(int32_t code, const std::string& message);
    virtual boost::intrusive_ptr<KRLRequestContext> getContext() const;
    virtual boost::intrusive_ptr<KRLAccessPointPrototype> getConnection() const;

protected:
    ~KRLRequestHandlerPrototype() override = default;

private:
    mutable std::mutex mutex_;
    boost::intrusive_ptr<KRLRequestContext> context_;
};

// The base of the handlers of requests sent to functionality agents.
class KRLRequestHandlerAgentPrototype : public KRLRequestHandlerPrototype {};

// A one-shot wake-up: a wakeup that comes before wait is kept; later wakeups are harmless. The waiting
// thread may destroy the waiter as soon as wait has returned, while the waking thread is still in wakeup.
class KRLWaiter {
public:
    // Blocks until wakeup; timeoutMs 0 waits without limit. Returns 0 when woken, 1 on time-out.
    int32_t wait(int32_t timeoutMs);
    void wakeup();

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool signalled_ = false;
};

#endif  // KRL_KRL_REQUEST_HANDLER_H_
