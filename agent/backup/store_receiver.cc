/*
 * Takes one backup off a gRPC stream into a storage folder, in a fixed exchange. The source first
 * describes the backup; the answer is the plan, followed by the base's index when the plan names a
 * base. Archive and index bytes then arrive in whatever mix the source sends and go to two
 * separate sinks, until a commit message finishes both and commits the backup. receive() runs this
 * exchange and returns a Status, which receiveBackup() turns into the last reply and the call's
 * result. A transfer scope is asked twice: before the folder is opened and before the commit.
 */
#include "agent/backup/store_receiver.h"

#include <memory>
#include <set>
#include <vector>

#include "agent/backup/backup_wire.h"
#include "agent/backup/file_chunks.h"
#include "agent/backup/local_destination.h"
#include "agent/backup/view_transfer.h"
#include "agent/base/log.h"
#include "agent/core/peer_address.h"
#include "agent/core/remote_space.h"
#include "agent/core/storage_folders.h"
#include "agent/node/node_wire.h"
#include "store/file_sink.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

using Stream = grpc::ServerReaderWriter<krl::wire::StoreReply, krl::wire::StoreMessage>;

// The configuration travels in its own field, so it has to be set after containerFromWire(), whose
// result replaces the whole container.
ContainerBackupRequest requestFrom(const krl::wire::StoreBegin& begin) {
    ContainerBackupRequest request;
    request.container = containerFromWire(begin.record());
    request.container.config = begin.config();
    request.rules.requested = static_cast<store::BackupType>(begin.requested_type());
    // Presence counts here: an absent limit leaves the rule at its default, while a limit sent as
    // 0 is passed on as 0.
    if (begin.has_chain_length()) request.rules.chainLength = begin.chain_length();
    if (begin.has_chain_days()) request.rules.chainDays = begin.chain_days();
    request.compression = begin.compression();
    request.description = begin.record().description();
    return request;
}

// The source compares its tree with the base's whole view.
Status sendBaseIndex(AgentCore& core, store::Storage& storage, const std::string& baseId, Stream* stream) {
    // openWholeView() fills the size and the holders too, but the stream carries neither: the
    // source learns that the index is complete from the base_end reply alone.
    std::unique_ptr<store::ArchiveSource> index;
    uint64_t bytes = 0;
    std::set<std::string> holders;
    Status status = openWholeView(core, storage, baseId, &index, &bytes, &holders);
    if (!status.ok()) return status;
    krl::wire::StoreReply reply;
    // Each chunk goes out as a reply of its own. Write() returns false once the call is broken,
    // and the callback hands that back to readInChunks().
    status = readInChunks(index.get(), [&reply, stream](const char* data, size_t size) {
        reply.set_base_index(data, size);
        return stream->Write(reply);
    });
    if (!status.ok()) return status;
    reply.mutable_base_end();
    if (!stream->Write(reply)) return Status::error(ErrorCode::kCancelled, "the source went away");
    return Status();
}

// The storage folder the stream names, opened: for a transfer session only an existing one, and only
// the backup of a container its scope allows.
Status openFolder(AgentCore& core, const krl::wire::StoreBegin& begin, TransferScope* scope,
                  std::shared_ptr<store::Storage>* storage) {
    std::string folder;
    StorageLogin login;
    // A null custom storage leaves the choice of folder to the node's storage configuration.
    Status status = storageFolderFor(
        *core.storage, begin.has_custom_storage() ? &begin.custom_storage() : nullptr, &folder, &login);
    if (!status.ok()) return status;
    if (scope == nullptr) return core.storageFolders.open(folder, login, storage);
    // The scope is asked before anything is opened, so a refused stream does not touch the folder.
    status = scope->admitStore(folder, begin.record().source_eid());
    if (!status.ok()) return status;
    // The share or pool the scope names may be one given for this run alone, first reached now with its
    // login.
    if (isRemoteLocation(folder)) return core.storageFolders.open(folder, login, storage);
    return core.storageFolders.openExisting(folder, login, storage);
}

// Runs the stream up to its commit; kCancelled when the source went away first.
Status receive(AgentCore& core, Stream* stream, TransferScope* scope, krl::wire::StoreCommitted* committed) {
    krl::wire::StoreMessage message;
    if (!stream->Read(&message)) return Status::error(ErrorCode::kCancelled, "the source went away");
    if (!message.has_begin())
        return Status::error(ErrorCode::kInvalidArgument, "a backup stream must start with its description");
    // This refers into `message`, which the read loop below overwrites: whatever is needed from
    // the description must be taken before that loop.
    const krl::wire::StoreBegin& begin = message.begin();
    std::shared_ptr<store::Storage> storage;
    Status status = openFolder(core, begin, scope, &storage);
    if (!status.ok()) return status;
    LocalDestination destination(storage);
    DestinationPlan plan;
    status = destination.begin(requestFrom(begin), &plan);
    if (!status.ok()) return status;
    // The plan is written before any index bytes. Its base ID tells the two cases apart: when it
    // is empty no base index follows, otherwise the chunks and their end marker come next.
    krl::wire::StoreReply reply;
    reply.mutable_plan()->set_backup_id(plan.backupId);
    reply.mutable_plan()->set_type(static_cast<int>(plan.type));
    reply.mutable_plan()->set_base_id(plan.baseId);
    if (!stream->Write(reply)) return Status::error(ErrorCode::kCancelled, "the source went away");
    if (!plan.baseId.empty()) {
        status = sendBaseIndex(core, *storage, plan.baseId, stream);
        if (!status.ok()) return status;
    }

    // The path is known only after destination.begin() has filled the plan. The archive has its
    // sink inside the destination, while the index is written directly here.
    std::unique_ptr<store::FileSink> index;
    status = store::FileSink::create(plan.indexPath, &index);
    if (!status.ok()) return status;
    while (stream->Read(&message)) {
        if (message.has_archive()) {
            status = destination.archive().write(message.archive().data(), message.archive().size());
        } else if (message.has_index()) {
            status = index->write(message.index().data(), message.index().size());
        } else if (message.has_commit()) {
            // Both files are finished before commit() is called, and the first failure skips every
            // later step up to the return.
            status = destination.archive().finish();
            if (status.ok()) status = index->finish();
            Removals removals;
            removals.olderChains = message.commit().remove_older_chains();
            removals.backupId = message.commit().remove_backup_id();
            // The removals are checked before commit() gets them, so a request outside the scope
            // also keeps the new backup from being committed.
            if (status.ok() && scope != nullptr)
                status = scope->admitRemovals(removals.olderChains, removals.backupId);
            std::vector<std::string> notes;
            if (status.ok()) status = destination.commit(removals, committed->mutable_record(), &notes);
            // Notes are copied even after a failure, but they reach the source only on success,
            // since receiveBackup() empties the reply before it sends an error.
            for (const std::string& note : notes) committed->add_notes(note);
            return status;
        } else {
            // A second description lands here too: after the first message only archive, index and
            // commit are accepted.
            status = Status::error(ErrorCode::kInvalidArgument, "unexpected message in a backup stream");
        }
        if (!status.ok()) return status;
    }
    // The messages ended without a commit. Whether the source closed its side early or the call
    // broke, this counts as cancelled.
    return Status::error(ErrorCode::kCancelled, "the source went away");
}

}  // namespace

// A failure is told to the source in a last reply holding the error, and the call itself still
// ends with OK. Only a stream given up ends as CANCELLED, without a reply.
grpc::Status receiveBackup(AgentCore& core, grpc::ServerContext* context, Stream* stream,
                           TransferScope* scope) {
    krl::wire::StoreReply reply;
    Status status = receive(core, stream, scope, reply.mutable_committed());
    if (status.ok()) {
        logLine("backup " + reply.committed().record().id() + " received from " + peerAddress(*context));
        stream->Write(reply);
        return grpc::Status::OK;
    }
    // The context is asked as well, because a cancelled call can surface as some other error, such
    // as a failed step that was under way.
    if (status.is(ErrorCode::kCancelled) || context->IsCancelled()) {
        logLine("backup stream from " + peerAddress(*context) + " given up: " + status.message());
        return grpc::Status::CANCELLED;
    }
    logLine("backup stream from " + peerAddress(*context) +
            (status.is(ErrorCode::kDenied) ? " refused: " : " failed: ") + status.message());
    // receive() was given a pointer into this reply and may have filled part of it, so it is
    // emptied before the error goes in.
    reply.Clear();
    errorToWire(status, reply.mutable_error());
    stream->Write(reply);
    return grpc::Status::OK;
}

}  // namespace kragent
