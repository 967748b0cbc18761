#include "krl/krl_request_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "krl/krl_access_point.h"

namespace {

TEST(KRLWaiter, KeepsAWakeupThatCameBeforeTheWait) {
    KRLWaiter waiter;
    waiter.wakeup();
    EXPECT_EQ(waiter.wait(0), 0);
    // The wake-up stays: a second wait, or one after an extra wakeup, returns at once as well.
    waiter.wakeup();
    EXPECT_EQ(waiter.wait(0), 0);
}

TEST(KRLWaiter, WakesAWaitFromAnotherThread) {
    KRLWaiter waiter;
    std::thread waker([&waiter] { waiter.wakeup(); });
    EXPECT_EQ(waiter.wait(0), 0);
    waker.join();
}

// The connection code owns its waiter on the stack and leaves the frame as soon as the wait returns, while
// the library thread that woke it may still be inside wakeup. Run under a thread sanitizer, a wakeup that
// touches the waiter after releasing its lock shows up here.
TEST(KRLWaiter, MayBeDestroyedAsSoonAsTheWaitReturns) {
    for (int round = 0; round < 1000; ++round) {
        auto waiter = std::make_unique<KRLWaiter>();
        std::thread waker([raw = waiter.get()] { raw->wakeup(); });
        EXPECT_EQ(waiter->wait(0), 0);
        waiter.reset();
        waker.join();
    }
}

TEST(KRLWaiter, ABoundedWaitWithoutWakeupTimesOut) {
    KRLWaiter waiter;
    EXPECT_EQ(waiter.wait(10), 1);
    waiter.wakeup();
    EXPECT_EQ(waiter.wait(10), 0);
}

// Records the errors the library's default reactions turn into.
class RecordingHandler : public KRLRequestHandlerPrototype {
public:
    void handleError(const KRLRequestErrorData& error) override { errors.push_back(error); }
    std::vector<KRLRequestErrorData> errors;
};

class CountingContext : public KRLRequestContext {
public:
    void cancel() override { ++cancels; }
    boost::intrusive_ptr<KRLAccessPointPrototype> connection() const override { return nullptr; }
    int cancels = 0;
};

TEST(KRLRequestHandlerPrototype, DefaultReactionsReportTheLibraryErrors) {
    struct Case {
        void (KRLRequestHandlerPrototype::*reaction)();
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {&KRLRequestHandlerPrototype::handleTimeout, KRL_ERR_TIMEOUT, "request timed out"},
        {&KRLRequestHandlerPrototype::handleCancel, KRL_ERR_CANCELLED, "request cancelled"},
        {&KRLRequestHandlerPrototype::handleBroken, KRL_ERR_BROKEN, "request broken"},
        {&KRLRequestHandlerPrototype::handleDisconnect, KRL_ERR_DISCONNECTED,
         "connection to kragent was lost"},
    };
    for (const Case& c : cases) {
        boost::intrusive_ptr<RecordingHandler> handler(new RecordingHandler());
        ((*handler).*c.reaction)();
        ASSERT_EQ(handler->errors.size(), 1u) << c.message;
        EXPECT_EQ(handler->errors[0].code, c.code);
        EXPECT_EQ(handler->errors[0].message, c.message);
        EXPECT_LT(c.code, 0) << "a connection handler reads only negative codes as failure";
    }
}

TEST(KRLRequestHandlerPrototype, CancelReachesTheBoundCallOnlyWhileBound) {
    boost::intrusive_ptr<RecordingHandler> handler(new RecordingHandler());
    boost::intrusive_ptr<CountingContext> context(new CountingContext());
    EXPECT_EQ(handler->cancel(), 0);  // nothing running: nothing to cancel, no failure
    handler->setContext(context);
    EXPECT_EQ(handler->getContext(), context);
    EXPECT_EQ(handler->cancel(), 0);
    EXPECT_EQ(context->cancels, 1);
    handler->setContext(nullptr);
    handler->cancel();
    EXPECT_EQ(context->cancels, 1);
    EXPECT_TRUE(handler->errors.empty());
}

}  // namespace
