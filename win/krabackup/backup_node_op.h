#ifndef WIN_KRABACKUP_BACKUP_NODE_OP_H_
#define WIN_KRABACKUP_BACKUP_NODE_OP_H_

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <string>
#include <vector>

#include "common/progress_bar.h"
#include "krl/krl_backup.h"
#include "krl/krl_request_handler.h"
#include "win/krabackup/source_node.h"

// The backup of one source node: one request for the node's selected containers, followed by its handler.
// Main thread only; the handler's operations run on the library's threads.
class BackupNodeOp {
public:
    // Prints the start, the progress, the success or the failure of the request. The flags are atomic: the
    // main thread polls them while the library's threads set them.
    class BackupOpHandler : public KRLRequestHandlerAgentPrototype {
    public:
        BackupOpHandler(std::string nodeName, bool showProgress);
        ~BackupOpHandler() override;

        void handleStart() override;
        void handleFinish() override;
        void handleSuccess() override;
        void handleError(const KRLRequestErrorData& error) override;
        void handleProgress(const KRLRequestProgressData& progress) override;
        void handleDisconnect() override;

        KRLWaiter waiter;
        std::atomic<bool> finished{false};
        std::atomic<bool> success{false};
        std::string nodeName;
        std::unique_ptr<ProgressBar> progressBar;
        // The backups the request made. Kept by the handler, which the library holds while the request
        // runs, so that a request still running when its operation is released never writes into freed
        // memory.
        std::vector<KRLBackup> createdBackups;
    };

    // Selects the node's containers and sends the request; returns once the request was accepted. Ends the
    // run (status 1, with a line) when nothing can be backed up or the request can't be sent.
    BackupNodeOp(SourceNode* node, bool showProgress, bool stopOnError);
    // Cancels the request, whether or not it has ended.
    ~BackupNodeOp();
    BackupNodeOp(const BackupNodeOp&) = delete;
    BackupNodeOp& operator=(const BackupNodeOp&) = delete;

    // Blocks until the request has ended or its connection was lost.
    void wait();
    bool succeeded() const { return handler_->finished && handler_->success; }
    bool failed() const { return handler_->finished && !handler_->success; }
    boost::intrusive_ptr<BackupOpHandler> handler() const { return handler_; }

private:
    SourceNode* node_;
    boost::intrusive_ptr<BackupOpHandler> handler_;
};

#endif  // WIN_KRABACKUP_BACKUP_NODE_OP_H_
