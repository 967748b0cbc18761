#ifndef KRL_KRL_REQUEST_MODIFICATOR_H_
#define KRL_KRL_REQUEST_MODIFICATOR_H_

#include <boost/intrusive_ptr.hpp>
#include <string>

#include "krl/krl_request_handler.h"

// How a functionality agent sends its next operation.
struct KRLRequestMode {
    // Receives the events; none: the operation blocks and its result is the request's outcome.
    boost::intrusive_ptr<KRLRequestHandlerPrototype> handler;
    // With a handler: return only after the outcome (handleFinish included) was delivered.
    bool waitForOutcome = false;
    bool log = false;
    bool progress = false;  // ask for progress events where an operation sends them only on request
};

// Chooses how the next operation call on the returned interface is sent. async: it returns at once with 0
// when sent (non-zero when it could not be sent), the outcome reaches the handler later. sync: it returns
// once the outcome has been delivered to the handler, with 0 on success or the error code. Without either,
// the operation blocks and returns 0 on success or the error code. The choice applies to one call only. A
// request that cannot be sent (its access point is not connected, or was finalised) still ends at its
// handler, with handleDisconnect and handleFinish before the call returns, so that no waiter blocks forever.
template <class Interface>
class KRLRequestModificatorImpl {
public:
    virtual ~KRLRequestModificatorImpl() = default;

    Interface* async(const boost::intrusive_ptr<KRLRequestHandlerPrototype>& handler, const std::string&) {
        mode_.handler = handler;
        mode_.waitForOutcome = false;
        return interface();
    }
    Interface* sync(const boost::intrusive_ptr<KRLRequestHandlerPrototype>& handler, const std::string&) {
        mode_.handler = handler;
        mode_.waitForOutcome = true;
        return interface();
    }
    Interface* log(bool enabled) {
        mode_.log = enabled;
        return interface();
    }
    Interface* progress(bool enabled) {
        mode_.progress = enabled;
        return interface();
    }

protected:
    virtual Interface* interface() = 0;

    // The mode of the operation being sent; the next one starts from the default again.
    KRLRequestMode takeMode() {
        KRLRequestMode mode = mode_;
        mode_ = KRLRequestMode();
        return mode;
    }

private:
    KRLRequestMode mode_;
};

#endif  // KRL_KRL_REQUEST_MODIFICATOR_H_
