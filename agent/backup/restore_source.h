#ifndef AGENT_BACKUP_RESTORE_SOURCE_H_
#define AGENT_BACKUP_RESTORE_SOURCE_H_

#include <memory>
#include <string>
#include <vector>

#include "agent/core/agent_core.h"
#include "agent/core/request_events.h"
#include "krl.pb.h"
#include "store/archive_source.h"
#include "store/backup_record.h"
#include "store/index_locator.h"
#include "store/storage.h"

namespace kragent {

class FetchedFiles;

// The chain a backup's view rests on, read from the catalogue: its full backup first, the backup itself
// last (for a differential backup, the full one and itself).
base::Status readChain(store::Storage& storage, const std::string& backupId,
                       std::vector<store::BackupRecord>* chain);

// What a restore reads: a backup's chain, its stored configuration, its entry index and the archives that
// hold the view's entries. Used by one request's thread.
class RestoreSource {
public:
    // The node's own storage when `target` is this node's local endpoint (the configured folder, or the
    // custom one when given); else the storage server's agent streams the data into private files of this
    // node, removed with the source, with progress events while they come when `progress` is set. Stops
    // with kCancelled once `events` says so.
    static base::Status open(AgentCore& core, const krl::wire::StorageTarget& target,
                             const krl::wire::DSConfiguration* custom, const std::string& backupId,
                             RequestEvents& events, bool progress, std::unique_ptr<RestoreSource>* source);
    ~RestoreSource();
    RestoreSource(const RestoreSource&) = delete;
    RestoreSource& operator=(const RestoreSource&) = delete;

    const std::vector<store::BackupRecord>& chain() const { return chain_; }
    // The backup being restored.
    const store::BackupRecord& backup() const { return chain_.back(); }
    // Its container's configuration as stored.
    const std::string& config() const { return chain_.back().container.config; }
    // Where the indexes of the chain lie: the storage's, or the whole view received in one file.
    const store::IndexLocator& indexes() const { return indexes_; }
    // Opens the archive of a backup of the chain that holds entries of the view; kNotFound for any other.
    base::Status openArchive(const store::BackupRecord& backup,
                             std::unique_ptr<store::ArchiveSource>* archive) const;

private:
    RestoreSource() = default;
    base::Status openLocal(AgentCore& core, const krl::wire::DSConfiguration* custom,
                           const std::string& backupId);
    base::Status fetch(AgentCore& core, const krl::wire::StorageTarget& target,
                       const krl::wire::DSConfiguration* custom, const std::string& backupId,
                       RequestEvents& events, bool progress);

    std::shared_ptr<store::Storage> storage_;  // the local storage, held while the source is used
    std::vector<store::BackupRecord> chain_;
    store::IndexLocator indexes_;
    std::unique_ptr<FetchedFiles> fetched_;  // what a storage server sent; null for a local source
};

}  // namespace kragent

#endif  // AGENT_BACKUP_RESTORE_SOURCE_H_
