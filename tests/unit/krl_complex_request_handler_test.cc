/*
 * Runs chains of request steps and compares two records: the events that reach the inner handler
 * and the names of the steps that ran. A step returns whether it sent a request, was skipped or
 * failed; a sent request reports its end through the chain's handle methods, before the step
 * returns or later from another thread. In each test the inner handler sees one start, one outcome
 * and one finish, however many requests ran. The tests wait for that finish before they read the
 * records.
 */
#include "krl/krl_complex_request_handler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krl/krl_access_point.h"

namespace {

// Records the inner handler's events.
class Recorder : public KRLRequestHandlerAgentPrototype {
public:
    void handleStart() override { add("start"); }
    void handleSuccess() override { add("success"); }
    void handleError(const KRLRequestErrorData& error) override {
        add("error " + std::to_string(error.code) + " " + error.message);
    }
    void handleCancel() override { add("cancel"); }
    void handleFinish() override {
        add("finish");
        // The wake-up comes after the event is stored, so a thread that returns from the wait
        // finds the list complete.
        finished.wakeup();
    }

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy made under the lock, because events may be added from another thread.
        return events_;
    }

    KRLWaiter finished;

private:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }

    std::mutex mutex_;
    std::vector<std::string> events_;
};

// A request that is still running: its cancel ends it the way the library does, on another thread.
class RunningRequest : public KRLRequestContext {
public:
    explicit RunningRequest(KRLComplexRequestHandler* chain) : chain_(chain) {}
    void cancel() override {
        // The thread gets its own counted reference to the chain, so the chain stays alive even if
        // this request is released before the thread has run.
        std::thread([chain = chain_] {
            chain->handleCancel();
            chain->handleFinish();
        }).detach();
    }
    boost::intrusive_ptr<KRLAccessPointPrototype> connection() const override { return nullptr; }

private:
    boost::intrusive_ptr<KRLComplexRequestHandler> chain_;
};

// Joins a chain to a recording inner handler. add wraps each body so that the step's name is noted
// before the body runs, which counts failed steps as well. The wrapper keeps a pointer to this
// object, so it must stay in place for as long as a step can still run.
struct Chain {
    boost::intrusive_ptr<Recorder> inner{new Recorder()};
    boost::intrusive_ptr<KRLComplexRequestHandler> handler{
        new KRLComplexRequestHandler(inner, nullptr, nullptr)};
    std::mutex mutex;
    std::vector<std::string> steps;  // the steps that ran, in order

    void add(const std::string& name, std::function<int32_t(KRLComplexRequestHandler&)> body) {
        handler->addStepInfo({name, 8,
                              [this, name, body](KRLComplexRequestHandler& chain) {
                                  {
                                      // The lock is dropped before the body is called. The body
                                      // may report its request's end at once, and if that started
                                      // the next step within the same call, a lock still held here
                                      // would block it.
                                      std::lock_guard<std::mutex> lock(mutex);
                                      steps.push_back(name);
                                  }
                                  return body(chain);
                              },
                              nullptr});
    }
    std::vector<std::string> run() {
        EXPECT_EQ(handler->start(), 0);
        // A wait of 0 has no time limit, and a finish that came before the wait still ends it.
        inner->finished.wait(0);
        return inner->events();
    }
};

// Reports the request's whole life before returning, so the chain hears of its end while it is
// still inside the step.
int32_t succeedAtOnce(KRLComplexRequestHandler& chain) {
    chain.handleStart();
    chain.handleSuccess();
    chain.handleFinish();
    return KRLComplexRequestHandler::KRL_STEP_SENT;
}

int32_t succeedLater(KRLComplexRequestHandler& chain) {
    // The parameter is a plain reference and keeps nothing alive; the detached thread needs a
    // counted one because it may outlast the test's Chain.
    boost::intrusive_ptr<KRLComplexRequestHandler> held(&chain);
    std::thread([held] {
        held->handleSuccess();
        held->handleFinish();
    }).detach();
    return KRLComplexRequestHandler::KRL_STEP_SENT;
}

TEST(KRLComplexRequestHandler, RunsEachStepOnceWhetherItsRequestEndsBeforeOrAfterTheStepReturns) {
    // Whether the thread in succeedLater reports before or after its step returns is up to the
    // scheduler, so many rounds give both orders a chance.
    for (int round = 0; round < 200; ++round) {
        Chain chain;
        chain.add("a", succeedAtOnce);
        chain.add("b", succeedLater);
        chain.add("c", [](KRLComplexRequestHandler&) {
            return int32_t{KRLComplexRequestHandler::KRL_STEP_SKIPPED};
        });
        chain.add("d", succeedLater);
        // Three requests succeed and finish here, those of a, b and d, but the inner handler is
        // told only once, after the last step.
        ASSERT_EQ(chain.run(), (std::vector<std::string>{"start", "success", "finish"}));
        std::lock_guard<std::mutex> lock(chain.mutex);
        ASSERT_EQ(chain.steps, (std::vector<std::string>{"a", "b", "c", "d"}));
    }
}

TEST(KRLComplexRequestHandler, AFailedRequestEndsTheChainWithItsError) {
    Chain chain;
    chain.add("a", [](KRLComplexRequestHandler& handler) {
        handler.handleError({-10, "no such thing"});
        handler.handleFinish();
        return int32_t{KRLComplexRequestHandler::KRL_STEP_SENT};
    });
    chain.add("b", succeedAtOnce);
    EXPECT_EQ(chain.run(), (std::vector<std::string>{"start", "error -10 no such thing", "finish"}));
    EXPECT_EQ(chain.steps, (std::vector<std::string>{"a"}));
}

TEST(KRLComplexRequestHandler, AFailedStepWithoutAFailureCallbackReportsItsStoredError) {
    Chain chain;
    chain.add("a", [](KRLComplexRequestHandler& handler) {
        // A request that could not be sent ends at once, before its step gives up.
        handler.handleDisconnect();
        handler.handleFinish();
        // This error is stored after the disconnect was reported, and it is the one the inner
        // handler receives. The disconnect does not show up as an event of its own.
        handler.setLastUserError({1, "Cannot send request to Agent."});
        return int32_t{KRLComplexRequestHandler::KRL_STEP_FAILED};
    });
    EXPECT_EQ(chain.run(),
              (std::vector<std::string>{"start", "error 1 Cannot send request to Agent.", "finish"}));
}

TEST(KRLComplexRequestHandler, CancellingTheInnerHandlerCancelsTheRunningRequestAndRunsNoFurtherStep) {
    Chain chain;
    KRLWaiter sent;
    chain.add("a", [&sent](KRLComplexRequestHandler& handler) {
        handler.setContext(new RunningRequest(&handler));
        sent.wakeup();
        return int32_t{KRLComplexRequestHandler::KRL_STEP_SENT};
    });
    chain.add("b", succeedAtOnce);
    ASSERT_EQ(chain.handler->start(), 0);
    // Waiting until the step has set its context makes sure that the cancel below meets a running
    // request and not a gap before it.
    sent.wait(0);
    // The inner handler's context is the chain's from the start on: its cancel reaches the running request.
    EXPECT_EQ(chain.inner->cancel(), 0);
    chain.inner->finished.wait(0);
    EXPECT_EQ(chain.inner->events(), (std::vector<std::string>{"start", "cancel", "finish"}));
    EXPECT_EQ(chain.steps, (std::vector<std::string>{"a"}));
}

TEST(KRLComplexRequestHandler, ACancelBetweenStepsEndsTheChainAsCancelled) {
    Chain chain;
    Recorder* inner = chain.inner.get();
    chain.add("a", [inner](KRLComplexRequestHandler&) {
        inner->cancel();
        return int32_t{KRLComplexRequestHandler::KRL_STEP_SKIPPED};
    });
    // A skipped step normally leads on to the next one, as c leads to d in the first test. Here
    // the cancel made inside a must keep b from running.
    chain.add("b", succeedAtOnce);
    EXPECT_EQ(chain.run(), (std::vector<std::string>{"start", "cancel", "finish"}));
    EXPECT_EQ(chain.steps, (std::vector<std::string>{"a"}));
}

}  // namespace
