/*
 * Checks that a signal goes to the innermost installed handler and that handlers may end in any
 * order. The tests send real signals to their own process; the interrupt thread takes them and
 * calls the handler, so the effect shows up on another thread. That is why the tests wait with
 * eventually() after each press and why the flags and counters are atomic.
 */
#include "common/signal_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/password_reader.h"

namespace {

// The interrupt thread of the test program, started before any test and so before any other thread, as
// the tools' main does.
class InterruptThread : public ::testing::Environment {
public:
    // Google Test may set up its environments again when the tests are repeated in one process,
    // and the thread must not be started a second time.
    void SetUp() override {
        static std::once_flag started;
        std::call_once(started, startInterruptThread);
    }
};

// The initialiser of this variable does the registration before main runs. Google Test owns the
// environment from then on and deletes it, so nothing here may.
const ::testing::Environment* const interruptThread =
    ::testing::AddGlobalTestEnvironment(new InterruptThread());

// Counts the cancels that reach it.
class CancelCounter : public KRLRequestHandlerPrototype {
public:
    int32_t cancel() override {
        ++cancels;
        return 0;
    }
    std::atomic<int> cancels{0};
};

// Whether the condition became true within a few seconds.
bool eventually(const std::function<bool()>& condition) {
    // The long limit costs time only when a test fails, as the loop ends as soon as the condition
    // holds. The steady clock keeps a change of the system time from cutting the wait short.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The signal of a key press; with no handler installed it would end the test program.
void press(int signo) { ASSERT_EQ(kill(getpid(), signo), 0); }

TEST(SignalHandler, EndingTheInnermostHandlerMakesTheOneBeforeActiveAgain) {
    // The handler gets a bare pointer, so the request is declared first: locals are destroyed in
    // reverse order, and the handler is gone before the request.
    boost::intrusive_ptr<CancelCounter> request(new CancelCounter());
    SignalHandler outer(request.get());
    {
        // A prompt inside the wait for a request.
        std::atomic<bool> interrupted{false};
        PasswordReader::PassSigHandler inner(&interrupted);
        press(SIGINT);
        ASSERT_TRUE(eventually([&] { return interrupted.load(); }));
        EXPECT_EQ(request->cancels, 0);
    }
    // SIGQUIT is passed on like SIGINT. A count of exactly 1 also shows that the SIGINT sent
    // during the prompt did not reach the request later.
    press(SIGQUIT);
    ASSERT_TRUE(eventually([&] { return request->cancels == 1; }));
    press(SIGINT);
    ASSERT_TRUE(eventually([&] { return request->cancels == 2; }));
}

// The middle handler goes first, with a neighbour on either side, and then the outermost one.
// Neither may disturb the handler that is still active.
TEST(SignalHandler, EndingAnOuterHandlerLeavesTheInnermostActive) {
    boost::intrusive_ptr<CancelCounter> outerRequest(new CancelCounter());
    boost::intrusive_ptr<CancelCounter> middleRequest(new CancelCounter());
    boost::intrusive_ptr<CancelCounter> innerRequest(new CancelCounter());
    auto outer = std::make_unique<SignalHandler>(outerRequest.get());
    auto middle = std::make_unique<SignalHandler>(middleRequest.get());
    SignalHandler inner(innerRequest.get());
    middle.reset();
    press(SIGINT);
    ASSERT_TRUE(eventually([&] { return innerRequest->cancels == 1; }));
    // The first signal was waited for above. Two pending signals of the same number can merge into
    // one, and the count would then stay at 1.
    outer.reset();
    press(SIGINT);
    ASSERT_TRUE(eventually([&] { return innerRequest->cancels == 2; }));
    EXPECT_EQ(outerRequest->cancels, 0);
    EXPECT_EQ(middleRequest->cancels, 0);
}

// Stays in onSignal until released.
class BlockingHandler final : public SignalHandlerBase {
public:
    // install() comes last, once the references are bound: from then on the interrupt thread may
    // call onSignal at any moment.
    BlockingHandler(std::atomic<bool>& entered, std::atomic<bool>& released, std::atomic<bool>& returned)
        : entered_(entered), released_(released), returned_(returned) {
        install();
    }
    // The uninstall belongs in the destructor of this class, while onSignal and the members are
    // still intact. A base class destructor would run when this part of the object no longer
    // exists.
    ~BlockingHandler() override { uninstall(); }
    void onSignal() override {
        entered_ = true;
        while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        returned_ = true;
    }

private:
    std::atomic<bool>& entered_;
    std::atomic<bool>& released_;
    std::atomic<bool>& returned_;
};

// The handler is known to be inside onSignal when reset() begins. The destructor then has to block
// until the call returns, so `returned` must be true right after it.
TEST(SignalHandler, UninstallingWaitsForTheRunningCallToReturn) {
    std::atomic<bool> entered{false}, released{false}, returned{false};
    auto handler = std::make_unique<BlockingHandler>(entered, released, returned);
    press(SIGINT);
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    // The release needs its own thread because this one is held up in reset(). The delay gives
    // reset() time to start waiting first.
    std::thread releaser([&released] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        released = true;
    });
    handler.reset();
    EXPECT_TRUE(returned);
    releaser.join();
}

TEST(SignalHandlerDeathTest, WithEveryHandlerGoneTheSignalEndsTheProgram) {
    // The child runs the test program again, interrupt thread included.
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The outer handler ends before the inner one, so the default action must come back in that
    // order too. pause() keeps the child alive until the signal arrives; without it the child
    // could leave the block first and fail the test.
    EXPECT_EXIT(
        {
            {
                boost::intrusive_ptr<CancelCounter> request(new CancelCounter());
                auto outer = std::make_unique<SignalHandler>(request.get());
                SignalHandler inner(request.get());
                outer.reset();
            }
            kill(getpid(), SIGINT);
            pause();
        },
        ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
