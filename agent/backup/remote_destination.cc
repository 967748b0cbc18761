#include "agent/backup/remote_destination.h"

#include "agent/backup/backup_wire.h"
#include "agent/backup/file_chunks.h"
#include "agent/group/peer_channel.h"
#include "agent/group/server_group.h"
#include "agent/node/node_wire.h"
#include "proto/connect_failure.h"
#include "proto/keepalive.h"
#include "proto/transport.h"
#include "store/file_sink.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

constexpr std::chrono::seconds kLoginTimeout(10);

grpc::ChannelArguments channelArguments() {
    grpc::ChannelArguments args;
    setClientKeepalive(args);
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return args;
}

}  // namespace

bool isOwnStorage(const krl::wire::StorageTarget& target) {
    return target.group_member().empty() &&
           (target.address().empty() || target.address() == kLocalEndpointAddress);
}

Status StorageLink::connect(AgentCore& core, const krl::wire::StorageTarget& target,
                            std::unique_ptr<StorageLink>* link) {
    std::unique_ptr<StorageLink> made(new StorageLink());
    made->address_ = target.address();
    if (!target.group_member().empty()) {
        made->member_ = core.group ? core.group->findOwner(target.group_member()) : nullptr;
        if (made->member_ == nullptr) {
            return Status::error(ErrorCode::kNotFound, "the storage server " + target.group_member() +
                                                           " is no server group member");
        }
        made->address_ = made->member_->address();
        *link = std::move(made);
        return Status();
    }
    // Without a CA, the tool's word on the server's identity is all this agent can check it by.
    if (target.fingerprint().empty() && core.tls.caPem.empty()) {
        return Status::error(ErrorCode::kInvalidArgument,
                             "can't reach the storage server " + target.address() +
                                 ": its identity (certificate fingerprint) is unknown");
    }
    std::shared_ptr<grpc::Channel> channel;
    std::string fingerprint;
    std::string reason;
    if (!openPeerChannel(target.address(), target.fingerprint(), core.tls, channelArguments(), kLoginTimeout,
                         &channel, &fingerprint, &reason)) {
        return Status::error(ErrorCode::kFailed,
                             "can't reach the storage server " + target.address() + ": " + reason);
    }
    made->stub_ = krl::wire::Agent::NewStub(channel);
    krl::wire::LoginRequest request;
    request.set_login(target.login());
    request.set_password(target.password());
    krl::wire::LoginReply reply;
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + kLoginTimeout);
    grpc::Status status = made->stub_->Login(&context, request, &reply);
    if (!status.ok()) {
        bool refused = status.error_code() == grpc::StatusCode::UNAUTHENTICATED;
        return Status::error(ErrorCode::kFailed,
                             "can't reach the storage server " + target.address() + ": " +
                                 (refused ? status.error_message() : connectFailureReason(status)));
    }
    made->session_ = reply.session();
    *link = std::move(made);
    return Status();
}

Status StorageLink::openStore(
    grpc::ClientContext* context,
    std::unique_ptr<grpc::ClientReaderWriter<krl::wire::StoreMessage, krl::wire::StoreReply>>* stream) {
    if (member_ != nullptr) return member_->openStore(context, stream);
    context->AddMetadata(kSessionMetadataKey, session_);
    *stream = stub_->Store(context);
    return Status();
}

Status StorageLink::openFetch(grpc::ClientContext* context, const krl::wire::FetchRequest& request,
                              std::unique_ptr<grpc::ClientReader<krl::wire::FetchReply>>* reader) {
    if (member_ != nullptr) return member_->openFetch(context, request, reader);
    context->AddMetadata(kSessionMetadataKey, session_);
    *reader = stub_->Fetch(context, request);
    return Status();
}

// The archive's bytes as messages of about a megabyte; a full window blocks the writer (flow control).
class RemoteDestination::ArchiveStream : public store::ByteSink {
public:
    explicit ArchiveStream(RemoteDestination& owner) : owner_(owner) {}

    Status write(const void* data, size_t size) override {
        buffer_.append(static_cast<const char*>(data), size);
        return buffer_.size() >= kStreamChunk ? flush() : Status();
    }
    Status finish() override { return flush(); }

private:
    Status flush() {
        if (buffer_.empty()) return Status();
        krl::wire::StoreMessage message;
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
    if (stream_ && !finished_) {
        context_.TryCancel();
        stream_->Finish();
    }
    if (!baseIndexPath_.empty()) ::unlink(baseIndexPath_.c_str());
    if (!indexPath_.empty()) ::unlink(indexPath_.c_str());
}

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
    finished_ = true;
    stream_->Finish();
    return Status();
}

}  // namespace kragent
