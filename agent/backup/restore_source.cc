#include "agent/backup/restore_source.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "agent/backup/backup_wire.h"
#include "agent/backup/storage_link.h"
#include "agent/core/storage_folders.h"
#include "agent/node/node_wire.h"
#include "base/random_id.h"
#include "proto/connect_failure.h"
#include "store/file_sink.h"

namespace kragent {

using base::ErrorCode;
using base::isUuid;
using base::newUuid;
using base::Status;

namespace {

// The chain's records as they travel: their links follow from their order and types.
void linkChain(std::vector<store::BackupRecord>* chain) {
    for (size_t i = 0; i < chain->size(); ++i) {
        store::BackupRecord& record = (*chain)[i];
        record.fullId = chain->front().id;
        if (i == 0) continue;
        record.baseId =
            record.type == store::BackupType::kDifferential ? chain->front().id : (*chain)[i - 1].id;
    }
}

// The chain's records as they came, the stored configuration on the last one.
std::vector<store::BackupRecord> chainFromWire(const krl::wire::FetchChain& wire) {
    std::vector<store::BackupRecord> chain;
    for (int i = 0; i < wire.records_size(); ++i) {
        const krl::wire::BackupRecord& sent = wire.records(i);
        store::BackupRecord record;
        record.id = sent.id();
        record.created = sent.created();
        record.size = sent.size();
        record.type = static_cast<store::BackupType>(sent.type());
        record.description = sent.description();
        record.container = containerFromWire(sent);
        if (i < wire.compressions_size()) record.compression = wire.compressions(i);
        chain.push_back(std::move(record));
    }
    if (chain.empty()) return chain;
    chain.back().container.config = wire.config();
    linkChain(&chain);
    return chain;
}

// A chain read from a storage or sent by a storage server is outside input: before any of it names a
// container, an environment or a file, it must be the requested backup's own chain, of one container,
// starting at a full backup and linked as its types say.
Status checkChain(const std::vector<store::BackupRecord>& chain, const std::string& backupId) {
    auto refused = [&](const std::string& why) {
        return Status::error(ErrorCode::kFailed, "backup " + backupId + " can't be restored: " + why);
    };
    if (chain.empty() || chain.back().id != backupId) return refused("the storage sent another backup");
    const std::string& eid = chain.back().container.sourceEid;
    if (!isUuid(eid)) return refused("its record names no valid environment ID");
    for (size_t i = 0; i < chain.size(); ++i) {
        const store::BackupRecord& record = chain[i];
        const bool full = record.type == store::BackupType::kFull;
        const bool known = full || record.type == store::BackupType::kIncremental ||
                           record.type == store::BackupType::kDifferential;
        if (!known || full != (i == 0)) return refused("its chain is malformed at backup " + record.id);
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
    std::unique_ptr<RestoreSource> made(new RestoreSource());
    Status status = isOwnStorage(target) ? made->openLocal(core, custom, backupId)
                                         : made->fetch(core, target, custom, backupId, events, progress);
    if (status.ok()) status = checkChain(made->chain_, backupId);
    if (status.ok()) *source = std::move(made);
    return status;
}

RestoreSource::~RestoreSource() {
    if (spool_.empty()) return;
    ::unlink(indexPath_.c_str());
    for (const auto& archive : archives_) ::unlink(archive.second.c_str());
}

Status RestoreSource::openArchive(const store::BackupRecord& backup,
                                  std::unique_ptr<store::ArchiveSource>* archive) const {
    if (storage_) return store::StorageArchiveOpener(storage_.get()).open(backup, archive);
    auto found = archives_.find(backup.id);
    if (found == archives_.end())
        return Status::error(ErrorCode::kNotFound, "no archive of backup " + backup.id);
    return store::FileArchiveSource::open(found->second, archive);
}

Status RestoreSource::openLocal(AgentCore& core, const krl::wire::DSConfiguration* custom,
                                const std::string& backupId) {
    Status status = openRequestedStorage(*core.storage, core.storageFolders, custom, &storage_);
    if (status.ok()) status = storage_->chain(backupId, &chain_);
    if (!status.ok()) return status;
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
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<krl::wire::FetchReply>> reader;
    status = link->openFetch(&context, request, &reader);
    if (!status.ok()) return status;

    spool_ = core.layout.spool() + "/" + newUuid();
    indexPath_ = spool_ + ".index";
    indexes_ = store::singleIndex(indexPath_);
    std::unique_ptr<store::FileSink> file;
    const std::string phase = "Receiving backup " + backupId + " from " + link->address() + "...";
    uint64_t total = 0;
    uint64_t received = 0;
    int reported = -1;
    auto lost = [&]() {
        grpc::Status ended = reader->Finish();
        return Status::error(ErrorCode::kFailed, "lost the connection to the storage server " +
                                                     link->address() + ": " + connectFailureReason(ended));
    };
    krl::wire::FetchReply reply;
    while (reader->Read(&reply)) {
        if (events.cancelled()) {
            context.TryCancel();
            reader->Finish();
            return Status::error(ErrorCode::kCancelled, "cancelled");
        }
        switch (reply.kind_case()) {
            case krl::wire::FetchReply::kChain:
                chain_ = chainFromWire(reply.chain());
                total = reply.chain().bytes();
                status = chain_.empty()
                             ? Status::error(ErrorCode::kFailed, "the storage server sent no backup")
                             : store::FileSink::create(indexPath_, &file);
                break;
            case krl::wire::FetchReply::kIndex:
            case krl::wire::FetchReply::kArchive: {
                const std::string& data = reply.has_index() ? reply.index() : reply.archive();
                status =
                    file ? file->write(data.data(), data.size())
                         : Status::error(ErrorCode::kFailed, "the storage server's data came out of order");
                received += data.size();
                int percent =
                    total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(received * 100 / total, 100));
                if (progress && percent != reported) events.progress(percent, phase);
                reported = percent;
                break;
            }
            case krl::wire::FetchReply::kArchiveOf: {
                status = file ? file->finish() : Status();
                std::string path = spool_ + "." + std::to_string(archives_.size()) + ".archive";
                archives_[reply.archive_of()] = path;
                if (status.ok()) status = store::FileSink::create(path, &file);
                break;
            }
            case krl::wire::FetchReply::kEnd:
                status = file ? file->finish()
                              : Status::error(ErrorCode::kFailed, "the storage server sent no data");
                reader->Finish();
                return status;
            case krl::wire::FetchReply::kError: {
                Status refused = errorFromWire(reply.error());
                reader->Finish();
                return Status::error(refused.code(),
                                     "storage server " + link->address() + ": " + refused.message());
            }
            case krl::wire::FetchReply::KIND_NOT_SET:
                break;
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
