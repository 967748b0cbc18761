#ifndef COMMON_CONNECTION_INIT_HANDLER_H_
#define COMMON_CONNECTION_INIT_HANDLER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "krl/krl_request_handler.h"

// The handler of one connection attempt. After the wait, result reads: negative failed, 0 connected,
// positive cancelled. An interrupt only marks the attempt as cancelled; the wait still ends when the
// library finishes the attempt.
class ConnectionInitHandler : public KRLRequestHandlerPrototype {
public:
    // The waiter is owned by the waiting code and outlives the attempt.
    explicit ConnectionInitHandler(KRLWaiter* waiter) : waiter(waiter) {}

    int32_t cancel() override {
        result = 1;
        return 0;
    }
    void handleStart() override {}
    void handleFinish() override { waiter->wakeup(); }
    // An attempt the user cancelled stays cancelled even when the library completes it afterwards.
    void handleSuccess() override {
        int32_t running = -1;
        result.compare_exchange_strong(running, 0);
    }
    void handleError(const KRLRequestErrorData& error) override {
        int32_t running = -1;
        result.compare_exchange_strong(running, error.code);
        message = error.message;
    }

    KRLWaiter* waiter;
    std::string message;
    std::atomic<int32_t> result{-1};  // written by the interrupt and library threads
};

#endif  // COMMON_CONNECTION_INIT_HANDLER_H_
