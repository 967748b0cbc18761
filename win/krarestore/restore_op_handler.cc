#include "win/krarestore/restore_op_handler.h"

#include <iostream>

#include "krl/krl_text.h"

// A label may be a backup's title, which its container's configuration set: it is shown escaped.
RestoreOpHandler::RestoreOpHandler(const std::string& label, const std::string& source)
    : progressBar(new ProgressBar()), label(printableText(label)), source(printableText(source)) {}

RestoreOpHandler::~RestoreOpHandler() {
    if (progressBar) progressBar->close();
}

int32_t RestoreOpHandler::cancel() {
    cancelled = true;
    // The cancel line the waiting thread writes must not land on the bar's line.
    dropProgressBar();
    int32_t result = KRLRequestHandlerAgentPrototype::cancel();
    waiter.wakeup();
    return result;
}

void RestoreOpHandler::handleStart() {
    std::cout << "Restore container: ";
    if (!label.empty()) std::cout << label << " ";
    std::cout << "from " << source << "..." << std::endl;
    state = kStarted;
}

void RestoreOpHandler::handleFinish() {
    if (finished.exchange(true)) return;
    waiter.wakeup();
}

void RestoreOpHandler::handleSuccess() {
    std::cout << "Container " << label << " restored successfully." << std::endl;
    state = kSucceeded;
}

void RestoreOpHandler::handleError(const KRLRequestErrorData& error) {
    dropProgressBar();
    // After Ctrl-C the waiting thread reports the cancel itself, at once; the request's own end would only
    // repeat it, on a line of its own at best.
    if (!cancelled) std::cerr << "Restore failed: " << error.message << std::endl;
    state = kFailed;
}

void RestoreOpHandler::handleProgress(const KRLRequestProgressData& progress) {
    std::lock_guard<std::mutex> lock(barMutex_);
    if (progressBar) progressBar->update(progress.percent, progress.info.toString());
}

void RestoreOpHandler::handleDisconnect() {
    dropProgressBar();
    // After Ctrl-C the tool ends while the cancelled request may still be running: the connection it then
    // loses is the tool's own doing, not news for the user.
    if (!cancelled) std::cerr << "Error: connection to kragent was lost" << std::endl;
    state = kFailed;
    finished = true;
    waiter.wakeup();
}

void RestoreOpHandler::dropProgressBar() {
    std::lock_guard<std::mutex> lock(barMutex_);
    if (!progressBar) return;
    progressBar->close();
    progressBar.reset();
}
