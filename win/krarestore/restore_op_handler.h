#ifndef WIN_KRARESTORE_RESTORE_OP_HANDLER_H_
#define WIN_KRARESTORE_RESTORE_OP_HANDLER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/progress_bar.h"
#include "krl/krl_request_handler.h"

// Shows one restore job: its start line, progress bar, and success or failure line, and wakes the waiting
// main thread when the job ends, is cancelled or loses its connection. The library calls the handle*
// operations on its threads, one at a time; the interrupt thread calls cancel. The main thread reads the
// flags once the waiter has woken it.
class RestoreOpHandler : public KRLRequestHandlerAgentPrototype {
public:
    enum State : int32_t { kCreated = 0, kStarted = 1, kSucceeded = 2, kFailed = -1 };

    // `label` names the container in the lines (may be empty), `source` the backup.
    RestoreOpHandler(const std::string& label, const std::string& source);
    ~RestoreOpHandler() override;

    int32_t cancel() override;
    void handleStart() override;
    void handleFinish() override;
    void handleSuccess() override;
    // Silent once cancelled: the cancel has its own line.
    void handleError(const KRLRequestErrorData& error) override;
    void handleProgress(const KRLRequestProgressData& progress) override;
    // A lost connection ends the job as failed; silent once cancelled, like handleError.
    void handleDisconnect() override;

    KRLWaiter waiter;
    // Null once a failure or a cancel was reported: later progress shows nothing. Guarded by barMutex_,
    // as a cancel comes from the interrupt thread.
    std::unique_ptr<ProgressBar> progressBar;
    std::atomic<int32_t> state{kCreated};
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};
    const std::string label;
    const std::string source;

private:
    // Ends an open bar line so that the next line stands on its own.
    void dropProgressBar();

    std::mutex barMutex_;
};

#endif  // WIN_KRARESTORE_RESTORE_OP_HANDLER_H_
