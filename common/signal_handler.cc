#include "common/signal_handler.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Held by the interrupt thread while it calls a handler, so that no handler is uninstalled (and then
// destroyed) during the call.
std::mutex handlersMutex;
// The installed handlers, innermost last.
std::vector<SignalHandlerBase*> installedHandlers;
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
        std::lock_guard<std::mutex> lock(handlersMutex);
        if (installedHandlers.empty()) endByDefault(signo);
        char byte = 1;
        if (write(wakePipe[1], &byte, 1) < 0) {
            // A full pipe already wakes the reader.
        }
        installedHandlers.back()->onSignal();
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

// Already done by the final class; leaves no dangling entry should one not do it.
SignalHandlerBase::~SignalHandlerBase() { uninstall(); }

void SignalHandlerBase::install() {
    std::lock_guard<std::mutex> lock(handlersMutex);
    installedHandlers.push_back(this);
}

void SignalHandlerBase::uninstall() {
    std::lock_guard<std::mutex> lock(handlersMutex);
    auto installed = std::find(installedHandlers.rbegin(), installedHandlers.rend(), this);
    if (installed != installedHandlers.rend()) installedHandlers.erase(std::next(installed).base());
}

SignalHandler::SignalHandler(KRLRequestHandlerPrototype* target) : target_(target) { install(); }

SignalHandler::~SignalHandler() { uninstall(); }

void SignalHandler::onSignal() { target_->cancel(); }

namespace interrupt_detail {

int wakeDescriptor() { return wakePipe[0]; }

void drainWakeDescriptor() {
    char buffer[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

}  // namespace interrupt_detail
