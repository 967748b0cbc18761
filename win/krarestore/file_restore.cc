/*
 * Restores chosen files of a backup into an existing container of the local node.
 * restoreFilesCommand finds the destination first, then settles the backup ID, starts the
 * selective restore on the node's agent and waits for its end. A missing destination, an empty
 * catalogue answer and a failed restore each throw DIDodezur::Error, so a normal return means the
 * result code was 0.
 */
#include "win/krarestore/file_restore.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>
#include <iostream>
#include <string>

#include "common/dummy_handler.h"
#include "common/node.h"
#include "common/signal_handler.h"
#include "common/storage_server.h"
#include "krl/krl_backup.h"
#include "win/krarestore/backup_catalogue.h"
#include "win/krarestore/destination_matcher.h"
#include "win/krarestore/restore_errors.h"

namespace {

KRLEnvPtr findDestination(const Node& node, const std::string& containerSpec) {
    boost::intrusive_ptr<KRLEnvCache> cache = node.accessPoint->getEnvCache();
    // Without a cache the list stays null too, so both cases end in the same error.
    boost::shared_ptr<KRLEnvList> list = cache ? cache->getEnvList() : nullptr;
    if (!list) throw DIDodezur::Error("Can't get enironments list.");
    const DestinationMatcher matcher(node.eid, containerSpec);
    for (const KRLEnvPtr& environment : list->envs) {
        if (matcher.matches(*environment)) return environment;
    }
    std::cerr << "Can't find environment " << containerSpec << std::endl;
    throw DIDodezur::Error("Destination environment not found.");
}

// The last backup the catalogue lists for the container; the custom folder is not consulted.
std::string latestBackupOf(const KRLEID& container, bool latestOnly) {
    boost::shared_ptr<KRLBackupList> backups = listBackups(latestOnly, container, nullptr);
    if (backups->empty()) throw DIDodezur::Error("No backups to restore.");
    // A reference into `backups`, copied into the return value before the local list pointer goes
    // away.
    const std::string& id = backups->back().backupId;
    std::cerr << "Restore from backup: " << id << std::endl;
    return id;
}

}  // namespace

void restoreFilesCommand(const SingleArguments& single, bool latestOnly) {
    boost::shared_ptr<Node> node = makeLocalNode();
    KRLEnvPtr destination = findDestination(*node, single.containerSpec);
    // An ID given with -b is used as it stands, without a catalogue query, and latestOnly then has
    // no effect.
    const std::string backupId =
        single.backupId.empty() ? latestBackupOf(destination->getEID(), latestOnly) : single.backupId;

    KRLBackupMAgentT manager(node->eid, node->accessPoint);
    boost::intrusive_ptr<DummyHandler> handler(new DummyHandler());
    auto options = boost::make_shared<KRLSelectiveRestoreOptions>();
    options->skipLocked = single.skipLocked;
    KRLTransferScope scope;
    scope.direction = KRLTransferScope::kFetch;
    scope.backupId = backupId;
    boost::shared_ptr<KRLConnectionInfo> storage = connectionInfoFor(node->address, scope);
    manager.log(true);
    manager.async(handler, "")
        ->selectiveRestore(destination->getEID(), backupId, single.files, storage, options);
    {
        // The signal handler exists only during the wait: the block ends it before the result is
        // examined, and the request handler it was given outlives it.
        SignalHandler interrupt(handler.get());
        handler->waiter.wait(0);
    }
    if (handler->resultCode != 0) throw DIDodezur::Error("Restore operation failed.");
    std::cerr << "Operation was completed successfully." << std::endl;
}
