/*
 * Connects this node to the agent that keeps the backups and opens its Store and Fetch streams.
 * connect() takes one of two ways: a server group member found through core.group, or a channel of
 * its own on which it logs in. openStore() and openFetch() follow the way taken, told by whether
 * member_ is set; on an own channel they send the session that the login returned, so connect()
 * has to succeed first.
 */
#include "agent/backup/storage_link.h"

#include <chrono>

#include "agent/group/peer_channel.h"
#include "agent/group/server_group.h"
#include "proto/connect_failure.h"
#include "proto/keepalive.h"
#include "proto/transport.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

// Given to the opening of the channel and again to the login call, each counting it separately.
constexpr std::chrono::seconds kLoginTimeout(10);

grpc::ChannelArguments channelArguments() {
    grpc::ChannelArguments args;
    setClientKeepalive(args);
    // By default gRPC may share one connection among channels with the same target and arguments;
    // a local pool gives this channel its own.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return args;
}

}  // namespace

// A group member's name decides first: with one set, the target counts as remote even if its
// address is empty. Without one, an empty address or the local endpoint's means this node.
bool isOwnStorage(const krl::wire::StorageTarget& target) {
    return target.group_member().empty() &&
           (target.address().empty() || target.address() == kLocalEndpointAddress);
}

Status StorageLink::connect(AgentCore& core, const krl::wire::StorageTarget& target,
                            std::unique_ptr<StorageLink>* link) {
    std::unique_ptr<StorageLink> made(new StorageLink());
    made->address_ = target.address();
    if (!target.group_member().empty()) {
        // A node that is in no group has a null core.group, which ends in the same kNotFound as an
        // unknown member.
        made->member_ = core.group ? core.group->findOwner(target.group_member()) : nullptr;
        if (made->member_ == nullptr) {
            return Status::error(ErrorCode::kNotFound, "the storage server " + target.group_member() +
                                                           " is no server group member");
        }
        // The member's own address replaces the one in the target, so that messages name the
        // server really used. This way needs no login here, and stub_ and session_ stay unset.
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
    // A gRPC call has no deadline by default, so a server that accepts the connection but never
    // answers would hold the request's thread for good.
    context.set_deadline(std::chrono::system_clock::now() + kLoginTimeout);
    grpc::Status status = made->stub_->Login(&context, request, &reply);
    if (!status.ok()) {
        // For a refused login the server's own message is the useful one; any other status is put
        // into words as a connection failure.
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
    // Metadata goes out when the call starts, so the session must be added before Store() is
    // called.
    context->AddMetadata(kSessionMetadataKey, session_);
    *stream = stub_->Store(context);
    // OK means only that the call was started. A refusal by the server shows up later, when the
    // stream is used or finished.
    return Status();
}

Status StorageLink::openFetch(grpc::ClientContext* context, const krl::wire::FetchRequest& request,
                              std::unique_ptr<grpc::ClientReader<krl::wire::FetchReply>>* reader) {
    if (member_ != nullptr) return member_->openFetch(context, request, reader);
    // As in openStore(), the session has to be in the context before the call starts, and the
    // caller must keep that context alive as long as the reader.
    context->AddMetadata(kSessionMetadataKey, session_);
    *reader = stub_->Fetch(context, request);
    return Status();
}

}  // namespace kragent
