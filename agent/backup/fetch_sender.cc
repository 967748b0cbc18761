/*
 * Streams a stored backup to a restoring agent as a series of FetchReply messages: the chain's
 * records, the pieces of one index, each needed archive behind a message that names its backup,
 * then an end mark. sendBackup wraps send, which checks the transfer scope, opens all it will
 * read, and only then writes. A failed Write becomes kCancelled and ends the call as cancelled,
 * while other failures travel to the peer as an error reply inside the stream.
 */
#include "agent/backup/fetch_sender.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "agent/backup/backup_wire.h"
#include "agent/backup/file_chunks.h"
#include "agent/backup/restore_source.h"
#include "agent/backup/view_transfer.h"
#include "agent/base/log.h"
#include "agent/core/peer_address.h"
#include "agent/core/storage_folders.h"
#include "agent/node/node_wire.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

using Writer = grpc::ServerWriter<krl::wire::FetchReply>;

// Both kinds of file can reuse one reply, since setting index or archive replaces the piece
// before. Write's result goes back to readInChunks, which turns false into kCancelled.
Status sendFile(store::ArchiveSource* source, bool index, Writer* writer) {
    krl::wire::FetchReply reply;
    return readInChunks(source, [&reply, index, writer](const char* data, size_t size) {
        if (index) {
            reply.set_index(data, size);
        } else {
            reply.set_archive(data, size);
        }
        return writer->Write(reply);
    });
}

// A transfer session reads only the backup of its scope, from the folder of its scope.
Status admit(AgentCore& core, const krl::wire::FetchRequest& request, TransferScope& scope) {
    // The scope is asked about the resolved folder, not about the storage settings as the request
    // words them.
    std::string folder;
    Status status = storageFolderFor(
        *core.storage, request.has_custom_storage() ? &request.custom_storage() : nullptr, &folder);
    if (!status.ok()) return status;
    return scope.admitFetch(folder, request.backup_id());
}

Status send(AgentCore& core, const krl::wire::FetchRequest& request, TransferScope* scope, Writer* writer) {
    if (scope != nullptr) {
        Status admitted = admit(core, request, *scope);
        if (!admitted.ok()) return admitted;
    }
    std::shared_ptr<store::Storage> storage;
    std::vector<store::BackupRecord> chain;
    Status status =
        openRequestedStorage(*core.storage, core.storageFolders,
                             request.has_custom_storage() ? &request.custom_storage() : nullptr, &storage);
    if (status.ok()) status = storage->chain(request.backup_id(), &chain);
    std::unique_ptr<store::ArchiveSource> index;
    uint64_t bytes = 0;
    // The view goes in one index; the holders' archives are the only ones a restore reads.
    std::set<std::string> holders;
    if (status.ok()) status = openWholeView(core, *storage, request.backup_id(), &index, &bytes, &holders);
    // Every file is open, none through a link, before a byte of any goes out.
    std::map<std::string, std::unique_ptr<store::ArchiveSource>> archives;
    for (size_t i = 0; status.ok() && i < chain.size(); ++i) {
        uint64_t size = 0;
        if (holders.count(chain[i].id) != 0)
            status = storage->openArchive(chain[i], &archives[chain[i].id], &size);
        // size stays 0 for a record that isn't a holder, so bytes ends as openWholeView's figure
        // plus the sizes of the archives that will be sent.
        bytes += size;
    }
    if (!status.ok()) return status;

    krl::wire::FetchReply reply;
    krl::wire::FetchChain* sent = reply.mutable_chain();
    for (const store::BackupRecord& record : chain) {
        recordToWire(record, sent->add_records());
        sent->add_compressions(record.compression);
    }
    sent->set_config(chain.back().container.config);
    sent->set_bytes(bytes);
    if (!writer->Write(reply)) return Status::error(ErrorCode::kCancelled, "the restoring agent went away");
    status = sendFile(index.get(), true, writer);
    for (const store::BackupRecord& record : chain) {
        // The first pass checks how the index went, later ones the archive before; the check after
        // the loop covers the last.
        if (!status.ok()) return status;
        auto archive = archives.find(record.id);
        // With a chain of A, B and C where only A and C are holders, the peer gets A's name and
        // bytes, then C's, and nothing of B beyond its record.
        if (archive == archives.end()) continue;
        reply.Clear();
        reply.set_archive_of(record.id);
        if (!writer->Write(reply))
            return Status::error(ErrorCode::kCancelled, "the restoring agent went away");
        status = sendFile(archive->second.get(), false, writer);
    }
    if (!status.ok()) return status;
    reply.Clear();
    reply.mutable_end();
    if (!writer->Write(reply)) return Status::error(ErrorCode::kCancelled, "the restoring agent went away");
    return Status();
}

}  // namespace

grpc::Status sendBackup(AgentCore& core, grpc::ServerContext* context, const krl::wire::FetchRequest& request,
                        Writer* writer, TransferScope* scope) {
    Status status = send(core, request, scope, writer);
    if (status.ok()) {
        logLine("backup " + request.backup_id() + " sent to " + peerAddress(*context));
        return grpc::Status::OK;
    }
    // A call dropped by the peer may also surface as some other error, so the context is asked as
    // well. No error reply is written, as nobody is left to read it.
    if (status.is(ErrorCode::kCancelled) || context->IsCancelled()) {
        logLine("sending backup " + request.backup_id() + " to " + peerAddress(*context) +
                " given up: " + status.message());
        return grpc::Status::CANCELLED;
    }
    logLine("sending backup " + request.backup_id() + " to " + peerAddress(*context) +
            (status.is(ErrorCode::kDenied) ? " refused: " : " failed: ") + status.message());
    // The call itself ends OK after this reply, so the peer learns of the failure from the stream,
    // perhaps after part of the data, and not from the gRPC status.
    krl::wire::FetchReply reply;
    errorToWire(status, reply.mutable_error());
    writer->Write(reply);
    return grpc::Status::OK;
}

}  // namespace kragent
