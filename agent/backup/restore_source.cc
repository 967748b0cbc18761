/*
 * Gathers what a restore reads from one of two places: a storage opened on this node, or a storage
 * server's stream spooled into local files. open() picks the place, has openLocal() or fetch()
 * fill in the chain and the index locator, and hands the source out only once checkChain() has
 * accepted the chain. From then on openArchive() serves archives from whichever of storage_ and
 * fetched_ was set.
 */
#include "agent/backup/restore_source.h"

#include <algorithm>
#include <cstdint>

#include "agent/backup/fetched_files.h"
#include "agent/backup/storage_link.h"
#include "agent/core/storage_folders.h"
#include "agent/node/node_wire.h"
#include "base/random_id.h"
#include "proto/connect_failure.h"

namespace kragent {

using base::ErrorCode;
using base::isUuid;
using base::newUuid;
using base::Status;

namespace {

// A chain read from a storage or sent by a storage server is outside input: before any of it names a
// container, an environment or a file, it must be the requested backup's own chain, of one container,
// starting at a full backup and linked as its types say.
Status checkChain(const std::vector<store::BackupRecord>& chain, const std::string& backupId) {
    auto refused = [&](const std::string& why) {
        return Status::error(ErrorCode::kFailed, "backup " + backupId + " can't be restored: " + why);
    };
    // The emptiness test has to come first: back() and front() on an empty vector are undefined,
    // and the checks below use both.
    if (chain.empty() || chain.back().id != backupId) return refused("the storage sent another backup");
    const std::string& eid = chain.back().container.sourceEid;
    if (!isUuid(eid)) return refused("its record names no valid environment ID");
    for (size_t i = 0; i < chain.size(); ++i) {
        const store::BackupRecord& record = chain[i];
        const bool full = record.type == store::BackupType::kFull;
        const bool known = full || record.type == store::BackupType::kIncremental ||
                           record.type == store::BackupType::kDifferential;
        // The first backup must be full and no later one may be. In a chain full, incremental,
        // incremental, `full` equals `i == 0` at each step; an incremental at 0 or a second full
        // at 2 breaks that and is refused.
        if (!known || full != (i == 0)) return refused("its chain is malformed at backup " + record.id);
        // A differential builds straight on the full backup, so its base must be the ID at the
        // front of the chain.
        if (record.type == store::BackupType::kDifferential && record.baseId != chain.front().id)
            return refused("its chain is malformed at backup " + record.id);
        if (record.container.sourceEid != eid)
            return refused("its chain holds backup " + record.id + " of another container");
    }
    return Status();
}

}  // namespace

Status RestoreSource::open(AgentCore& core, const krl::wire::StorageTarget& target,
                           const krl::wire::DSConfiguration* custom, const std::string& backupId,
                           RequestEvents& events, bool progress, std::unique_ptr<RestoreSource>* source) {
    // The constructor is private, which rules out std::make_unique. Until the chain is accepted
    // only `made` owns the source, so a failed open destroys it and leaves *source untouched.
    std::unique_ptr<RestoreSource> made(new RestoreSource());
    Status status = isOwnStorage(target) ? made->openLocal(core, custom, backupId)
                                         : made->fetch(core, target, custom, backupId, events, progress);
    if (status.ok()) status = checkChain(made->chain_, backupId);
    if (status.ok()) *source = std::move(made);
    return status;
}

// Defined here because the header only declares FetchedFiles, and unique_ptr needs the complete
// type to delete it.
RestoreSource::~RestoreSource() = default;

Status RestoreSource::openArchive(const store::BackupRecord& backup,
                                  std::unique_ptr<store::ArchiveSource>* archive) const {
    if (storage_) return store::StorageArchiveOpener(storage_.get()).open(backup, archive);
    // A backup that fetched_ has no archive for gives a null path, which becomes kNotFound below.
    const std::string* path = fetched_ ? fetched_->archivePath(backup.id) : nullptr;
    if (path == nullptr) return Status::error(ErrorCode::kNotFound, "no archive of backup " + backup.id);
    return store::FileArchiveSource::open(*path, archive);
}

Status RestoreSource::openLocal(AgentCore& core, const krl::wire::DSConfiguration* custom,
                                const std::string& backupId) {
    Status status = openRequestedStorage(*core.storage, core.storageFolders, custom, &storage_);
    if (status.ok()) status = storage_->chain(backupId, &chain_);
    if (!status.ok()) return status;
    // The lambda keeps its own reference to the storage instead of capturing `this`, so a copied
    // locator works even after this source is gone.
    std::shared_ptr<store::Storage> storage = storage_;
    indexes_ = [storage](const std::string& id, std::string* path) {
        return storage->checkedIndexPath(id, path);
    };
    return Status();
}

Status RestoreSource::fetch(AgentCore& core, const krl::wire::StorageTarget& target,
                            const krl::wire::DSConfiguration* custom, const std::string& backupId,
                            RequestEvents& events, bool progress) {
    std::unique_ptr<StorageLink> link;
    Status status = StorageLink::connect(core, target, &link);
    if (!status.ok()) return status;
    krl::wire::FetchRequest request;
    request.set_backup_id(backupId);
    if (custom != nullptr) *request.mutable_custom_storage() = *custom;
    // Declared before the reader so that it is destroyed after it: a gRPC context must outlive its
    // call.
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<krl::wire::FetchReply>> reader;
    status = link->openFetch(&context, request, &reader);
    if (!status.ok()) return status;

    // A new UUID for each fetch keeps restores that run at the same time out of each other's
    // folders.
    fetched_ = std::make_unique<FetchedFiles>(core.layout.spool() + "/" + newUuid());
    indexes_ = store::singleIndex(fetched_->indexPath());
    const std::string phase = "Receiving backup " + backupId + " from " + link->address() + "...";
    // No percentage equals -1, so the first event goes out even at 0; after that one is sent only
    // when the number changes.
    int reported = -1;
    auto lost = [&]() {
        grpc::Status ended = reader->Finish();
        return Status::error(ErrorCode::kFailed, "lost the connection to the storage server " +
                                                     link->address() + ": " + connectFailureReason(ended));
    };
    krl::wire::FetchReply reply;
    while (reader->Read(&reply)) {
        if (events.cancelled()) {
            // Finish() waits for the call to end, which may not happen while replies are still
            // unread, so the call is cancelled first.
            context.TryCancel();
            reader->Finish();
            return Status::error(ErrorCode::kCancelled, "cancelled");
        }
        if (reply.has_error()) {
            Status refused = errorFromWire(reply.error());
            reader->Finish();
            // Keeps the server's error code, so callers can still tell the kinds of failure apart,
            // and only puts the address before the message.
            return Status::error(refused.code(),
                                 "storage server " + link->address() + ": " + refused.message());
        }
        bool ended = false;
        status = fetched_->take(reply, &ended);
        if (status.ok() && progress && (reply.has_index() || reply.has_archive())) {
            uint64_t total = fetched_->total();
            // With 50 of 200 bytes received this gives 25. A total of 0 counts as 100 instead of
            // dividing by zero, and more data than announced, say 250 of 200, is held at 100
            // rather than 125.
            int percent = total == 0
                              ? 100
                              : static_cast<int>(std::min<uint64_t>(fetched_->received() * 100 / total, 100));
            if (percent != reported) events.progress(percent, phase);
            reported = percent;
        }
        // The end of the data is what take() reports in `ended`, not the closing of the stream: a
        // stream that closes earlier leaves the loop and counts as a lost connection.
        if (ended) {
            reader->Finish();
            chain_ = fetched_->chain();
            return status;
        }
        if (!status.ok()) {
            context.TryCancel();
            reader->Finish();
            return status;
        }
    }
    return lost();
}

}  // namespace kragent
