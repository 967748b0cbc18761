/*
 * Removes backups one at a time. run walks the IDs in order and removeOne sends each request and
 * blocks until it ends, so the next one starts only after the previous one is over; the options
 * built in the constructor are shared by all of them.
 */
#include "win/krarestore/backup_removal.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <iostream>

#include "common/node.h"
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

bool RemoveBackupOp::run(const std::vector<std::string>& ids) {
    bool removed = false;
    for (const std::string& id : ids) {
        std::cout << "Remove backup: " << id << std::endl;
        // Overwritten on each pass, so the result is that of the last removal tried, and false for
        // an empty list.
        removed = removeOne(id);
        if (!removed && !keepGoing_) break;
    }
    return removed;
}

bool RemoveBackupOp::removeOne(const std::string& id) {
    // The handler is given this waiter's address, so the waiter is declared first and outlives the
    // local handler reference.
    KRLWaiter waiter;
    boost::shared_ptr<BackupServer> server = storageServer();
    KRLBackupMAgentT agent(server->eid, server->accessPoint);
    boost::intrusive_ptr<RemoveBackupHandler> handler(new RemoveBackupHandler(&waiter));
    agent.log(true);
    agent.async(handler, "")->remove(id, options_);
    waiter.wait(0);
    // Read only after the wait, since the request is asynchronous.
    return handler->succeeded == 1;
}

// Never fails as a whole, whatever each removal's outcome. --force belongs to the restore options alone, so
// a removal always goes on after a refused one.
void removeBackupsCommand(const RestoreApplication& application) {
    RemoveBackupOp operation(!restoreGlobalOptions.force, RestoreApplication::backupFolderPath());
    operation.run(application.removeIds);
}
