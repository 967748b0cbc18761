/*
 * Sends one backup request for a node's selected containers and reports its course on the console.
 * The constructor does all the sending; from then on the library's threads call the handler, whose
 * flags and waiter are the way back to the main thread. A success counts only when both the
 * success and the finish have been delivered. The caller waits or polls, then destroys the
 * operation.
 */
#include "win/krabackup/backup_node_op.h"

#include <boost/make_shared.hpp>
#include <iostream>
#include <set>

#include "common/process_exit.h"
#include "common/storage_server.h"
#include "win/krabackup/backup_options.h"
#include "win/krabackup/container_selection.h"

namespace {

// What the node's agent may do at a storage server that is this node: back up these containers as the
// options say, and nothing else.
KRLTransferScope storeScope(const std::set<KRLEID>& eids, const KRLBackupOptions& options) {
    // Built from the same options object as the request, so the folder and the removals permitted
    // here are those the request asks for.
    KRLTransferScope scope;
    scope.containers = eids;
    scope.storageFolder.isSet = options.customStorageGiven;
    scope.storageFolder.value = options.customStorage.path;
    scope.removeOldest = options.removeOldest;
    scope.removeBackupId = options.removeBackupId;
    return scope;
}

}  // namespace

BackupNodeOp::BackupOpHandler::BackupOpHandler(std::string name, bool showProgress)
    : nodeName(std::move(name)), progressBar(showProgress ? new ProgressBar() : nullptr) {}

// The bar is still there unless an error closed and dropped it.
BackupNodeOp::BackupOpHandler::~BackupOpHandler() {
    if (progressBar) progressBar->close();
}

void BackupNodeOp::BackupOpHandler::handleStart() {
    std::cout << "Starting backup operation for node '" << nodeName << "'..." << std::endl;
}

void BackupNodeOp::BackupOpHandler::handleFinish() {
    // Set before the wakeup: a main thread woken earlier could read succeeded() as false after a
    // good backup.
    finished = true;
    waiter.wakeup();
}

void BackupNodeOp::BackupOpHandler::handleSuccess() {
    std::cout << "Backup operation for node '" << nodeName << "' was finished successfully.\n" << std::endl;
    success = true;
}

void BackupNodeOp::BackupOpHandler::handleError(const KRLRequestErrorData& error) {
    // Closes the bar before the error line is printed. Dropping it makes later progress events do
    // nothing and keeps the destructor from closing it twice.
    if (progressBar) {
        progressBar->close();
        progressBar.reset();
    }
    std::cerr << "Backup operation for node '" << nodeName << "' failed: " << error.message << std::endl;
    success = false;
}

void BackupNodeOp::BackupOpHandler::handleProgress(const KRLRequestProgressData& progress) {
    if (progressBar) progressBar->update(progress.percent, progress.info.toString());
}

void BackupNodeOp::BackupOpHandler::handleDisconnect() {
    waiter.wakeup();
    std::cerr << "Error: connection to kragent was lost" << std::endl;
    success = false;
}

BackupNodeOp::BackupNodeOp(SourceNode* node, bool showProgress, bool stopOnError)
    : node_(node), handler_(new BackupOpHandler(node->address, showProgress)) {
    // Comes first, so a node with nothing to back up ends the run before any request is sent.
    std::list<KRLEnvPtr> containers = selectContainers(*node_, stopOnError);
    std::set<KRLEID> eids;
    // The set merges a container selected twice, such as by its number in one -e word and its name
    // in another.
    for (const KRLEnvPtr& container : containers) eids.insert(container->getEID());

    auto options = boost::make_shared<KRLBackupOptions>(backupOptions);
    // With --force, stopOnError is false and this becomes 1, so the agent is asked to go on past
    // errors.
    options->ignoreErrors = stopOnError ? 0 : 1;
    // The node's lists hold the command line's files only after makeSourceNodes has run.
    options->includeFiles = node_->includeFiles;
    options->excludeFiles = node_->excludeFiles;
    boost::shared_ptr<KRLConnectionInfo> storage =
        connectionInfoFor(node_->address, storeScope(eids, *options));

    KRLBackupMAgentT manager(node_->eid, node_->accessPoint);
    manager.log(true);
    int32_t status = manager.sync(handler_, "")->backup(handler_->createdBackups, eids, storage, options);
    // A refused request ends the whole run with status 1, even under --force; a backup that fails
    // later is reported through the handler instead.
    if (status != 0) throw ProcessExit("Backup failed", 1);
}

BackupNodeOp::~BackupNodeOp() { handler_->cancel(); }

// Returning says nothing about the outcome; the caller must ask succeeded().
void BackupNodeOp::wait() { handler_->waiter.wait(0); }
