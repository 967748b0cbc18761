/*
 * Writes one container backup straight into a storage on this node. begin asks the storage for a
 * plan, starts a pending backup from it and opens its archive sink; the caller then fills the
 * archive and the index file, and commit makes the pending backup final before it removes older
 * ones. archive is usable only after a begin that succeeded, since that is what sets sink_.
 */
#include "agent/backup/local_destination.h"

#include <ctime>

#include "agent/backup/backup_wire.h"

namespace kragent {
using base::Status;

LocalDestination::LocalDestination(std::shared_ptr<store::Storage> storage) : storage_(std::move(storage)) {}

Status LocalDestination::begin(const ContainerBackupRequest& request, DestinationPlan* plan) {
    // Kept because commit fills the record's container and description from it.
    request_ = request;
    store::BackupPlan decided;
    Status status = storage_->plan(request.container.sourceEid, request.rules, std::time(nullptr), &decided);
    if (status.ok()) status = storage_->begin(decided, request.compression, &pending_);
    if (status.ok()) status = pending_->openArchive(&sink_);
    if (!status.ok()) return status;
    plan->backupId = pending_->id();
    plan->type = decided.type;
    plan->baseId = decided.baseId;
    plan->indexPath = pending_->indexPath();
    // The lambda holds its own reference to the storage, so locateIndex doesn't depend on this
    // object staying alive.
    std::shared_ptr<store::Storage> storage = storage_;
    plan->locateIndex = [storage](const std::string& id, std::string* path) {
        return storage->checkedIndexPath(id, path);
    };
    return Status();
}

Status LocalDestination::commit(const Removals& removals, krl::wire::BackupRecord* committed,
                                std::vector<std::string>* notes) {
    store::BackupRecord record;
    record.container = request_.container;
    record.description = request_.description;
    Status status = pending_->commit(&record);
    if (!status.ok()) return status;
    recordToWire(record, committed);
    // Removal comes after the commit, so a failed backup costs no older one. From here a failure
    // is only noted and the result stays ok, because the new backup already stands.
    if (removals.olderChains) {
        std::vector<std::string> removed;
        Status removing = storage_->removeOlderChains(record.container.sourceEid, record.id, &removed);
        if (!removing.ok()) notes->push_back("Can't remove older backups: " + removing.message());
        for (const std::string& id : removed) notes->push_back("Removed backup " + id);
    }
    if (!removals.backupId.empty()) {
        Status removing = storage_->remove(removals.backupId);
        notes->push_back(removing.ok()
                             ? "Removed backup " + removals.backupId
                             : "Can't remove backup " + removals.backupId + ": " + removing.message());
    }
    return Status();
}

}  // namespace kragent
