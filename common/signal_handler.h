#ifndef COMMON_SIGNAL_HANDLER_H_
#define COMMON_SIGNAL_HANDLER_H_

#include <boost/intrusive_ptr.hpp>

#include "krl/krl_request_handler.h"

// Routes the interrupt keys (SIGINT for Ctrl-C, SIGQUIT for Ctrl-\) to the one installed handler. Must be
// called on the main thread before any other thread starts: it blocks both signals in the process and
// starts the thread that waits for them. With no handler installed a signal keeps its default effect and
// ends the process.
void startInterruptThread();

// An interrupt handler; constructing a derived object installs it (replacing any installed one), destroying
// it uninstalls it. Install and uninstall happen on the main thread; onSignal runs on the interrupt thread.
class SignalHandlerBase {
public:
    virtual ~SignalHandlerBase();
    SignalHandlerBase(const SignalHandlerBase&) = delete;
    SignalHandlerBase& operator=(const SignalHandlerBase&) = delete;

    virtual void onSignal() = 0;

protected:
    SignalHandlerBase() = default;
    // Called by the derived constructor once its fields are set, so no signal reaches a half-built handler.
    void install();
};

// Cancels the request being waited for: one cancel per key press.
class SignalHandler : public SignalHandlerBase {
public:
    // The caller keeps its own reference to target for as long as this object lives.
    explicit SignalHandler(KRLRequestHandlerPrototype* target);
    void onSignal() override;

private:
    KRLRequestHandlerPrototype* target_;
};

namespace interrupt_detail {
// A descriptor that becomes readable when an interrupt was delivered to an installed handler; a blocking
// read waits on it beside its own descriptor so that the interrupt ends the read at once.
int wakeDescriptor();
// Empties the wake descriptor before a new read.
void drainWakeDescriptor();
}  // namespace interrupt_detail

#endif  // COMMON_SIGNAL_HANDLER_H_
