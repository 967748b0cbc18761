#include "common/signal_handler.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

// Guards the slot so that a handler is never destroyed while the interrupt thread is calling it.
std::mutex slotMutex;
SignalHandlerBase* currentSignalHandler = nullptr;
int wakePipe[2] = {-1, -1};

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    return set;
}

// Gives the signal its default effect: the process ends by that signal.
[[noreturn]] void endByDefault(int signo) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signo, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signo);
    _exit(128 + signo);  // not reached: the default action ends the process
}

void interruptLoop() {
    sigset_t set = interruptSignals();
    for (;;) {
        int signo = 0;
        if (sigwait(&set, &signo) != 0) continue;
        std::lock_guard<std::mutex> lock(slotMutex);
        SignalHandlerBase* handler = currentSignalHandler;
        if (!handler) endByDefault(signo);
        char byte = 1;
        if (write(wakePipe[1], &byte, 1) < 0) {
            // A full pipe already wakes the reader.
        }
        handler->onSignal();
    }
}

}  // namespace

void startInterruptThread() {
    sigset_t set = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::cerr << "Can't create the interrupt pipe: " << std::strerror(errno) << std::endl;
    }
    std::thread(interruptLoop).detach();
}

SignalHandlerBase::~SignalHandlerBase() {
    std::lock_guard<std::mutex> lock(slotMutex);
    currentSignalHandler = nullptr;
}

void SignalHandlerBase::install() {
    std::lock_guard<std::mutex> lock(slotMutex);
    currentSignalHandler = this;
}

SignalHandler::SignalHandler(KRLRequestHandlerPrototype* target) : target_(target) { install(); }

void SignalHandler::onSignal() { target_->cancel(); }

namespace interrupt_detail {

int wakeDescriptor() { return wakePipe[0]; }

void drainWakeDescriptor() {
    char buffer[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

}  // namespace interrupt_detail
