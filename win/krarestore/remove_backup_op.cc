/*
 * Deletes backups by ID through the storage server's agent, turning each asynchronous request into
 * a blocking call. run walks the IDs; removeOne sends one request and sleeps on a KRLWaiter until
 * the handler's handleFinish wakes it. The result is read only after that, from the field that
 * handleSuccess sets.
 */
#include "win/krarestore/remove_backup_op.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <iostream>

#include "common/node.h"
#include "common/storage_server.h"
#include "win/krarestore/restore_commands.h"
#include "win/krarestore/restore_global_options.h"
#include "win/krarestore/storage_location.h"

void RemoveBackupOp::RemoveBackupHandler::handleError(const KRLRequestErrorData& error) {
    errorMessage = error.message;
    std::cerr << error.message << std::endl;
}

RemoveBackupOp::RemoveBackupOp(bool keepGoing, const char* folderPath)
    : keepGoing_(keepGoing), options_(boost::make_shared<KRLRemoveBackupOptions>()) {
    if (folderPath != nullptr) {
        options_->storage = storageLocation(folderPath);
        options_->storageGiven = true;
    }
}

// With IDs a, b, c and b refused, keepGoing still tries c and the result is false; without it c is
// never sent. An empty list gives true.
bool RemoveBackupOp::run(const std::vector<std::string>& ids) {
    bool removedAll = true;
    for (const std::string& id : ids) {
        std::cout << "Remove backup: " << id << std::endl;
        if (removeOne(id)) continue;
        removedAll = false;
        if (!keepGoing_) break;
    }
    return removedAll;
}

bool RemoveBackupOp::removeOne(const std::string& id) {
    // The waiter lives on this stack and the handler keeps a bare pointer to it, so the function
    // must not return before the wait ends.
    KRLWaiter waiter;
    boost::shared_ptr<BackupServer> server = storageServer();
    KRLBackupMAgentT agent(server->eid, server->accessPoint);
    boost::intrusive_ptr<RemoveBackupHandler> handler(new RemoveBackupHandler(&waiter));
    agent.log(true);
    agent.async(handler, "")->remove(id, options_);
    waiter.wait(0);
    return handler->succeeded == 1;
}

// A refused removal does not stop the next one (--force belongs to the restore options alone), but the
// command fails when any backup stayed.
bool removeBackupsCommand(const std::vector<std::string>& backupIds) {
    RemoveBackupOp operation(!restoreGlobalOptions.force, restoreGlobalOptions.folderPathOrNull());
    return operation.run(backupIds);
}
