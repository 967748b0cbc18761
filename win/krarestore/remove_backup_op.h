#ifndef WIN_KRARESTORE_REMOVE_BACKUP_OP_H_
#define WIN_KRARESTORE_REMOVE_BACKUP_OP_H_

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "krl/krl_backup.h"
#include "krl/krl_request_handler.h"

// Removes backups from the storage server, one request per backup ID, reporting each attempt. Built on the
// stack by the removal command; main thread only.
class RemoveBackupOp {
public:
    // `folderPath`: the --backup-folder-path text, or null; every request then names that storage folder.
    RemoveBackupOp(bool keepGoing, const char* folderPath);

    // Removes the backups in order, stopping after a failure unless keepGoing; true when every one of them
    // was removed.
    bool run(const std::vector<std::string>& ids);
    bool removeOne(const std::string& id);

    // Reports a refusal with the agent's message alone on stderr. Called on the library's threads; the
    // waiting thread reads its fields after the waiter woke.
    class RemoveBackupHandler : public KRLRequestHandlerAgentPrototype {
    public:
        explicit RemoveBackupHandler(KRLWaiter* waiter) : waiter(waiter) {}
        void handleStart() override {}
        void handleFinish() override { waiter->wakeup(); }
        void handleSuccess() override { succeeded = 1; }
        void handleError(const KRLRequestErrorData& error) override;
        void handleProgress(const KRLRequestProgressData&) override {}

        KRLWaiter* waiter;  // owned by the waiting caller, which outlives the wait
        int32_t succeeded = 0;
        std::string errorMessage;
    };

private:
    bool keepGoing_;
    boost::shared_ptr<KRLRemoveBackupOptions> options_;  // one for every request of the command
};

#endif  // WIN_KRARESTORE_REMOVE_BACKUP_OP_H_
