/*
 * Sends one container backup to another node's storage over a two-way gRPC stream. begin sends the
 * request and reads back the plan, then the base's index when there is a base; the archive streams
 * out while the new index is kept in the spool folder; commit sends that index, asks for the
 * commit and waits for the record. The calls must come in this order. finished_ marks that Finish
 * has been dealt with, so the destructor cancels only a stream still open.
 */
#include "agent/backup/remote_destination.h"

#include "agent/backup/backup_wire.h"
#include "agent/backup/file_chunks.h"
#include "agent/node/node_wire.h"
#include "proto/connect_failure.h"
#include "store/file_sink.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

// The archive's bytes as messages of about a megabyte; a full window blocks the writer (flow control).
class RemoteDestination::ArchiveStream : public store::ByteSink {
public:
    explicit ArchiveStream(RemoteDestination& owner) : owner_(owner) {}

    Status write(const void* data, size_t size) override {
        buffer_.append(static_cast<const char*>(data), size);
        // With 700,000 bytes held, a write of 400,000 makes 1,100,000, over the 1,048,576 of
        // kStreamChunk, and all of it goes in one message; less waits for more writes or for
        // finish.
        return buffer_.size() >= kStreamChunk ? flush() : Status();
    }
    Status finish() override { return flush(); }

private:
    Status flush() {
        if (buffer_.empty()) return Status();
        krl::wire::StoreMessage message;
        // swap hands the bytes to the message without copying them.
        message.mutable_archive()->swap(buffer_);
        buffer_.clear();
        if (!owner_.stream_->Write(message)) return owner_.failure(nullptr);
        return Status();
    }

    RemoteDestination& owner_;
    std::string buffer_;
};

RemoteDestination::RemoteDestination(StorageLink& link, const krl::wire::DSConfiguration* customStorage,
                                     std::string spool)
    : link_(link), customStorage_(customStorage), spool_(std::move(spool)) {}

RemoteDestination::~RemoteDestination() {
    // Finish waits for the call to end, so the call is cancelled first; otherwise giving up a
    // backup could block here.
    if (stream_ && !finished_) {
        context_.TryCancel();
        stream_->Finish();
    }
    // The spool files go after a successful backup too; they serve only the transfer.
    if (!baseIndexPath_.empty()) ::unlink(baseIndexPath_.c_str());
    if (!indexPath_.empty()) ::unlink(indexPath_.c_str());
}

// Makes the error for a failed exchange: the server's own words when it sent an error reply, else
// the reason the call ended. Pass null when a read or write failed. After an error reply the
// stream stays unfinished and the destructor cancels it.
Status RemoteDestination::failure(const krl::wire::StoreReply* reply) {
    if (reply != nullptr && reply->has_error()) {
        Status refused = errorFromWire(reply->error());
        return Status::error(refused.code(), "storage server " + link_.address() + ": " + refused.message());
    }
    finished_ = true;
    grpc::Status status = stream_->Finish();
    return Status::error(ErrorCode::kFailed, "lost the connection to the storage server " + link_.address() +
                                                 ": " + connectFailureReason(status));
}

Status RemoteDestination::begin(const ContainerBackupRequest& request, DestinationPlan* plan) {
    Status status = link_.openStore(&context_, &stream_);
    if (!status.ok()) return status;
    krl::wire::StoreMessage message;
    krl::wire::StoreBegin* begin = message.mutable_begin();
    containerToWire(request.container, begin->mutable_record());
    begin->mutable_record()->set_description(request.description);
    begin->set_config(request.container.config);
    begin->set_requested_type(static_cast<int>(request.rules.requested));
    if (request.rules.chainLength) begin->set_chain_length(*request.rules.chainLength);
    if (request.rules.chainDays) begin->set_chain_days(*request.rules.chainDays);
    begin->set_compression(request.compression);
    if (customStorage_ != nullptr) *begin->mutable_custom_storage() = *customStorage_;
    if (!stream_->Write(message)) return failure(nullptr);

    krl::wire::StoreReply reply;
    if (!stream_->Read(&reply)) return failure(nullptr);
    if (!reply.has_plan()) return failure(&reply);
    plan->backupId = reply.plan().backup_id();
    plan->type = static_cast<store::BackupType>(reply.plan().type());
    plan->baseId = reply.plan().base_id();
    // Set before the file exists, so the destructor removes whatever gets written.
    indexPath_ = spool_ + "/" + plan->backupId + ".index";
    plan->indexPath = indexPath_;
    if (plan->baseId.empty()) return Status();

    baseIndexPath_ = spool_ + "/" + plan->backupId + ".base";
    std::unique_ptr<store::FileSink> base;
    status = store::FileSink::create(baseIndexPath_, &base);
    if (!status.ok()) return status;
    while (true) {
        if (!stream_->Read(&reply)) return failure(nullptr);
        if (reply.has_base_end()) break;
        if (!reply.has_base_index()) return failure(&reply);
        status = base->write(reply.base_index().data(), reply.base_index().size());
        if (!status.ok()) return status;
    }
    status = base->finish();
    // The storage server sends the base's whole view in one file.
    const std::string baseId = plan->baseId, received = baseIndexPath_;
    // The lambda copies the ID and the path, but the file goes with this object, so locateIndex is
    // of use only while the destination lives.
    plan->locateIndex = [baseId, received](const std::string& id, std::string* path) {
        if (id != baseId) return Status::error(ErrorCode::kNotFound, "no entry index of backup " + id);
        *path = received;
        return Status();
    };
    return status;
}

store::ByteSink& RemoteDestination::archive() {
    if (!archive_) archive_.reset(new ArchiveStream(*this));
    return *archive_;
}

Status RemoteDestination::sendFile(const std::string& path) {
    bool lost = false;
    // readInChunks reports a failed write as kCancelled, which backupContainers takes as the end
    // of the whole request; lost lets failure give the connection's reason as kFailed instead.
    Status status = readInChunks(path, [this, &lost](const char* data, size_t size) {
        krl::wire::StoreMessage message;
        message.set_index(data, size);
        lost = !stream_->Write(message);
        return !lost;
    });
    return lost ? failure(nullptr) : status;
}

Status RemoteDestination::commit(const Removals& removals, krl::wire::BackupRecord* committed,
                                 std::vector<std::string>* notes) {
    Status status = sendFile(indexPath_);
    if (!status.ok()) return status;
    krl::wire::StoreMessage message;
    message.mutable_commit()->set_remove_older_chains(removals.olderChains);
    message.mutable_commit()->set_remove_backup_id(removals.backupId);
    if (!stream_->Write(message)) return failure(nullptr);
    stream_->WritesDone();
    krl::wire::StoreReply reply;
    if (!stream_->Read(&reply)) return failure(nullptr);
    if (!reply.has_committed()) return failure(&reply);
    *committed = reply.committed().record();
    for (const std::string& note : reply.committed().notes()) notes->push_back(note);
    // The committed reply has settled the outcome, so Finish only closes the call and its status
    // is not looked at.
    finished_ = true;
    stream_->Finish();
    return Status();
}

}  // namespace kragent
