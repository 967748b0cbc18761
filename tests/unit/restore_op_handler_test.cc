/*
 * Drives RestoreOpHandler by calling its callbacks directly, as a running restore request would,
 * and checks three things: the lines on standard output and standard error, the state with the
 * finished and cancelled flags, and whether the waiter is woken. Start and success lines go to
 * standard output; the progress bar and errors go to standard error. Several tests save the drawn
 * bar first and compare later output with that text plus what should follow, so stray output fails
 * them too.
 */
#include "win/krarestore/restore_op_handler.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <string>

#include "tests/unit/stream_capture.h"

namespace {

using HandlerPtr = boost::intrusive_ptr<RestoreOpHandler>;

KRLRequestProgressData progressOf(int percent, const std::string& text) {
    KRLRequestProgressData progress;
    progress.percent = percent;
    progress.info = KRLInfo(text);
    return progress;
}

// The tests take a result of 0 as woken; FinishWakesTheWaiter also checks that a fresh handler
// does not give it.
bool woken(RestoreOpHandler& handler) { return handler.waiter.wait(1) == 0; }

TEST(RestoreOpHandler, StartAndSuccessLinesOnStdout) {
    // An empty label drops out of the start line together with its space, but leaves two spaces in
    // the success line.
    const struct {
        std::string label;
        std::string start;
        std::string success;
    } cases[] = {
        {"101", "Restore container: 101 from id-1...\n", "Container 101 restored successfully.\n"},
        {"", "Restore container: from id-1...\n", "Container  restored successfully.\n"},
    };
    for (const auto& c : cases) {
        HandlerPtr handler(new RestoreOpHandler(c.label, "id-1"));
        StreamCapture out(std::cout);
        StreamCapture err(std::cerr);
        handler->handleStart();
        EXPECT_EQ(out.text(), c.start);
        EXPECT_EQ(handler->state, RestoreOpHandler::kStarted);
        handler->handleSuccess();
        EXPECT_EQ(out.text(), c.start + c.success);
        EXPECT_EQ(handler->state, RestoreOpHandler::kSucceeded);
        EXPECT_EQ(err.text(), "");
    }
}

TEST(RestoreOpHandler, FailureEndsTheBarAndSilencesLaterProgress) {
    HandlerPtr handler(new RestoreOpHandler("101", "id-1"));
    StreamCapture err(std::cerr);
    handler->handleProgress(progressOf(50, "restoring"));
    const std::string bar = err.text();
    // Only the start of the bar is checked here, since its full layout is tested with ProgressBar.
    // The assertion also makes sure a bar is open before the error arrives.
    ASSERT_EQ(bar.substr(0, 7), "\r  50% ");
    KRLRequestErrorData error;
    error.code = 5;
    error.message = "no space left";
    // The open bar's line is ended first, so the message starts on a line of its own. The progress
    // after it, even the 100, must write nothing.
    handler->handleError(error);
    handler->handleProgress(progressOf(60, "restoring"));
    handler->handleProgress(progressOf(100, "done"));
    EXPECT_EQ(err.text(), bar + "\nRestore failed: no space left\n");
    EXPECT_EQ(handler->state, RestoreOpHandler::kFailed);
    // A failure sets the state but does not finish the request: finished is set by handleFinish or
    // handleDisconnect.
    EXPECT_FALSE(handler->finished);
    // Drops the only reference and so destroys the handler. The bar's line was already ended by
    // the error, so no second newline may appear.
    handler.reset();
    EXPECT_EQ(err.text(), bar + "\nRestore failed: no space left\n");
}

TEST(RestoreOpHandler, DestroyingEndsAnOpenBar) {
    StreamCapture err(std::cerr);
    HandlerPtr handler(new RestoreOpHandler("101", "id-1"));
    handler->handleProgress(progressOf(30, "restoring"));
    const std::string bar = err.text();
    handler.reset();
    EXPECT_EQ(err.text(), bar + "\n");
}

TEST(RestoreOpHandler, FinishWakesTheWaiter) {
    HandlerPtr handler(new RestoreOpHandler("101", "id-1"));
    EXPECT_FALSE(woken(*handler));
    handler->handleFinish();
    // A repeated finish must do no harm.
    handler->handleFinish();
    EXPECT_TRUE(woken(*handler));
    EXPECT_TRUE(handler->finished);
    EXPECT_FALSE(handler->cancelled);
}

TEST(RestoreOpHandler, LostConnectionIsAFinishedFailure) {
    HandlerPtr handler(new RestoreOpHandler("101", "id-1"));
    StreamCapture err(std::cerr);
    handler->handleProgress(progressOf(40, "restoring"));
    const std::string bar = err.text();
    // No error or finish callback comes before this, so the disconnect alone has to end the bar,
    // report the loss, set the failed state and wake the waiter, or the tool would wait on.
    handler->handleDisconnect();
    EXPECT_EQ(err.text(), bar + "\nError: connection to kragent was lost\n");
    EXPECT_TRUE(woken(*handler));
    EXPECT_EQ(handler->state, RestoreOpHandler::kFailed);
    EXPECT_TRUE(handler->finished);
}

TEST(RestoreOpHandler, CancelWakesTheWaiterAtOnceAndEndsTheBar) {
    HandlerPtr handler(new RestoreOpHandler("101", "id-1"));
    StreamCapture err(std::cerr);
    handler->handleProgress(progressOf(20, "restoring"));
    const std::string bar = err.text();
    EXPECT_EQ(handler->cancel(), 0);
    EXPECT_TRUE(woken(*handler));
    EXPECT_TRUE(handler->cancelled);
    // Cancelling wakes the waiter without claiming that the request has ended.
    EXPECT_FALSE(handler->finished);
    handler->handleProgress(progressOf(30, "restoring"));
    KRLRequestErrorData error;
    error.message = "request cancelled";
    handler->handleError(error);
    // The tool ends after the cancel while the request may still run: its lost connection says nothing.
    handler->handleDisconnect();
    // One newline after the bar is all that may appear: the later progress, the error and the
    // disconnect stay silent once cancelled, though the state still becomes failed.
    EXPECT_EQ(err.text(), bar + "\n");
    EXPECT_EQ(handler->state, RestoreOpHandler::kFailed);
}

}  // namespace
