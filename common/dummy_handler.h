#ifndef COMMON_DUMMY_HANDLER_H_
#define COMMON_DUMMY_HANDLER_H_

#include <cstdint>
#include <string>

#include "krl/krl_request_handler.h"

// The handler of a request that shows nothing while it runs: it reports a failure as
// "Operation failed: <message>" on stderr and wakes its waiter when the request ends. The library calls it
// on its threads; the waiting thread reads resultCode and errorMessage only after waiter.wait returned.
class DummyHandler : public KRLRequestHandlerAgentPrototype {
public:
    void handleStart() override {}
    void handleFinish() override { waiter.wakeup(); }
    void handleSuccess() override { resultCode = 0; }
    void handleError(const KRLRequestErrorData& error) override;

    int32_t resultCode = 0;
    std::string errorMessage;
    KRLWaiter waiter;
};

#endif  // COMMON_DUMMY_HANDLER_H_
