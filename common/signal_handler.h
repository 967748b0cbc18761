#ifndef COMMON_SIGNAL_HANDLER_H_
#define COMMON_SIGNAL_HANDLER_H_

#include <boost/intrusive_ptr.hpp>

#include "krl/krl_request_handler.h"

// Routes the interrupt keys (SIGINT for Ctrl-C, SIGQUIT for Ctrl-\) to the innermost installed handler.
// Must be called on the main thread before any other thread starts: it blocks both signals in the process
// and starts the thread that waits for them. With no handler installed a signal keeps its default effect
// and ends the process.
void startInterruptThread();

// An interrupt handler; constructing a derived object installs it, destroying it uninstalls it. Handlers
// nest: the one installed last is active, and uninstalling it makes the one installed before it active
// again (uninstalling another one just removes it). Install and uninstall happen on the main thread;
// onSignal runs on the interrupt thread, and uninstalling waits until a running onSignal has returned.
class SignalHandlerBase {
public:
    virtual ~SignalHandlerBase();
    SignalHandlerBase(const SignalHandlerBase&) = delete;
    SignalHandlerBase& operator=(const SignalHandlerBase&) = delete;

    virtual void onSignal() = 0;

protected:
    SignalHandlerBase() = default;
    // Called last by the constructor of each final class, once its fields are set, and first by its
    // destructor, while they still are: no signal reaches a half-built or half-destroyed handler.
    void install();
    void uninstall();
};

// Cancels the request being waited for: one cancel per key press.
class SignalHandler final : public SignalHandlerBase {
public:
    // The caller keeps its own reference to target for as long as this object lives.
    explicit SignalHandler(KRLRequestHandlerPrototype* target);
    ~SignalHandler() override;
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
