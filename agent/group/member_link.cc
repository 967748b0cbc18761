/*
 * Carries calls from this agent to another member of its server group. A call first gets the
 * shared connection, which is made by opening a channel, logging in with a signed proof and
 * checking the member's endorsement of its certificate; it then sends the session as metadata.
 * Requests answered by a stream of events run through one exchange loop that can log in again,
 * while store and fetch streams are handed to the caller once started. The connection is shared by
 * pointer, so a call in progress keeps its stub alive even after another call has dropped it.
 */
#include "agent/group/member_link.h"

#include <utility>

#include "agent/group/group_proof_wire.h"
#include "agent/group/peer_channel.h"
#include "agent/node/node_wire.h"
#include "proto/connect_failure.h"
#include "proto/keepalive.h"
#include "proto/transport.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

// With the clients' keepalive a frozen member surfaces as a broken call in about two seconds; a member that
// was down is tried again soon after it is back.
grpc::ChannelArguments channelArguments() {
    grpc::ChannelArguments args;
    setClientKeepalive(args);
    // Retries start after 100 ms and back off to at most one second, so a member that returns is
    // noticed quickly.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 100);
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 100);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 1000);
    // Keeps the channel's connections out of gRPC's process-wide pool, so a newly made channel
    // doesn't inherit an old one's connection or its backoff.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // gRPC refuses received messages above 4 MB by default, and a larger event would break the
    // call.
    args.SetMaxReceiveMessageSize(kMaxReplyEventSize);
    return args;
}

}  // namespace

MemberLink::MemberLink(std::string address, const GroupTrust& trust, const TlsIdentity& tls)
    : address_(std::move(address)), trust_(trust), tls_(tls) {}

Status MemberLink::unreachable(const grpc::Status& status) const {
    return Status::error(ErrorCode::kFailed, "server group member " + address_ +
                                                 " can't be reached: " + connectFailureReason(status));
}

Status MemberLink::connect(std::chrono::milliseconds timeout, std::shared_ptr<const Connection>* connection) {
    // Held through the whole login, so concurrent callers wait and then share its result. It is
    // taken before mutex_, which is held only briefly and never during network calls, so drop
    // doesn't wait for a login.
    std::lock_guard<std::mutex> connecting(connectMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection_) {
            *connection = connection_;
            return Status();
        }
    }
    auto made = std::make_shared<Connection>();
    std::shared_ptr<grpc::Channel> channel;
    std::string fingerprint;
    std::string reason;
    // No fingerprint is expected yet, so a certificate fetched here is only pinned; the
    // endorsement after login decides whether to believe it. The fingerprint stays empty when the
    // node has a CA, since TLS then checks the certificate, and the endorsement is not asked for.
    if (!openPeerChannel(address_, std::string(), tls_, channelArguments(), timeout, &channel, &fingerprint,
                         &reason)) {
        return Status::error(ErrorCode::kFailed,
                             "server group member " + address_ + " can't be reached: " + reason);
    }
    made->stub = krl::wire::Agent::NewStub(channel);
    krl::wire::LoginRequest request;
    GroupProof proof;
    // The proof is kept until the reply is in, because its nonce goes into the endorsement check.
    trust_.sign(GroupTrust::now(), &proof);
    groupProofToWire(proof, request.mutable_group_proof());
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + timeout);
    krl::wire::LoginReply reply;
    grpc::Status status = made->stub->Login(&context, request, &reply);
    // No answer in time means the member is unreachable; any other error is reported as a refusal,
    // with the member's own message.
    switch (status.error_code()) {
        case grpc::StatusCode::OK:
            break;
        case grpc::StatusCode::UNAVAILABLE:
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            return unreachable(status);
        default:
            return Status::error(ErrorCode::kFailed, "server group member " + address_ +
                                                         " refused this node: " + status.error_message());
    }
    // Any node may present a certificate: only a member answers with the group's endorsement of it.
    if (!fingerprint.empty() && !trust_.endorses(reply.group_endorsement(), proof.nonce, fingerprint)) {
        return Status::error(ErrorCode::kFailed, "server group member " + address_ +
                                                     " can't be reached: it presents an identity (" +
                                                     fingerprint + ") the server group does not vouch for");
    }
    made->session = reply.session();
    std::lock_guard<std::mutex> lock(mutex_);
    // Published only after login and endorsement have succeeded. Earlier failures return with
    // connection_ still empty, so the next call starts afresh.
    connection_ = made;
    rootEid_ = reply.root_eid();
    *connection = std::move(made);
    return Status();
}

void MemberLink::drop(const std::shared_ptr<const Connection>& connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The comparison matters when two calls fail on the same old session: the slower one must not
    // discard the connection the faster one has already remade.
    if (connection_ == connection) connection_.reset();
}

Status MemberLink::exchange(const std::function<std::unique_ptr<grpc::ClientContext>()>& makeContext,
                            const krl::wire::Request& request, std::chrono::milliseconds loginTimeout,
                            const std::function<void(const krl::wire::Event&)>& relay) {
    // Runs at most twice: only a first attempt that ends as unauthenticated before any event goes
    // round again, and every other path returns.
    for (int attempt = 0;; ++attempt) {
        std::shared_ptr<const Connection> connection;
        Status status = connect(loginTimeout, &connection);
        if (!status.ok()) return status;
        // A gRPC client context serves a single call, so each attempt needs a new one.
        std::unique_ptr<grpc::ClientContext> context = makeContext();
        context->AddMetadata(kSessionMetadataKey, connection->session);
        std::unique_ptr<grpc::ClientReader<krl::wire::Event>> reader =
            connection->stub->Call(context.get(), request);
        krl::wire::Event event;
        // Events already handed to relay can't be taken back, so a second attempt after the first
        // event could deliver them twice.
        bool relayed = false;
        while (reader->Read(&event)) {
            relayed = true;
            relay(event);
        }
        grpc::Status finished = reader->Finish();
        switch (finished.error_code()) {
            case grpc::StatusCode::OK:
                return Status();
            case grpc::StatusCode::CANCELLED:
                // The caller's cancel, or the member stopping while it served the call.
                return Status::error(ErrorCode::kCancelled,
                                     "server group member " + address_ + " ended the call unfinished");
            case grpc::StatusCode::UNAUTHENTICATED:
                // The session is no longer accepted, so it must go before the retry; otherwise
                // connect would return the same one again.
                drop(connection);
                if (!relayed && attempt == 0) continue;
                return Status::error(
                    ErrorCode::kFailed,
                    "server group member " + address_ + " refused this node: " + finished.error_message());
            case grpc::StatusCode::UNAVAILABLE:
                // The request is not sent again here, but the next call will open a new channel
                // and log in.
                drop(connection);
                break;
            default:
                break;
        }
        if (!relayed) return unreachable(finished);
        return Status::error(ErrorCode::kFailed, "lost the connection to server group member " + address_ +
                                                     ": " + connectFailureReason(finished));
    }
}

Status MemberLink::openStore(
    grpc::ClientContext* context,
    std::unique_ptr<grpc::ClientReaderWriter<krl::wire::StoreMessage, krl::wire::StoreReply>>* stream) {
    std::shared_ptr<const Connection> connection;
    // The ten seconds limit only the login; how long the stream may last is up to the caller's
    // context. An OK status means the stream was started, and later trouble shows on the stream
    // itself.
    Status status = connect(std::chrono::seconds(10), &connection);
    if (!status.ok()) return status;
    context->AddMetadata(kSessionMetadataKey, connection->session);
    *stream = connection->stub->Store(context);
    return Status();
}

// Works like openStore, but sends its single request at once and leaves the caller a stream to
// read. The context must outlive that reader.
Status MemberLink::openFetch(grpc::ClientContext* context, const krl::wire::FetchRequest& request,
                             std::unique_ptr<grpc::ClientReader<krl::wire::FetchReply>>* reader) {
    std::shared_ptr<const Connection> connection;
    Status status = connect(std::chrono::seconds(10), &connection);
    if (!status.ok()) return status;
    context->AddMetadata(kSessionMetadataKey, connection->session);
    *reader = connection->stub->Fetch(context, request);
    return Status();
}

Status MemberLink::rootEid(std::chrono::milliseconds timeout, std::string* eid) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A known EID is returned without contacting the member, even when it is down, because
        // drop leaves rootEid_ in place.
        if (!rootEid_.empty()) {
            *eid = rootEid_;
            return Status();
        }
    }
    std::shared_ptr<const Connection> connection;
    Status status = connect(timeout, &connection);
    if (!status.ok()) return status;
    std::lock_guard<std::mutex> lock(mutex_);
    *eid = rootEid_;
    return Status();
}

Status MemberLink::environments(std::chrono::milliseconds timeout, std::vector<Environment>* envs) {
    // Fixed before the EID lookup, so a login there uses up part of the time: with a timeout of 5
    // seconds and a login of 2, the call has 3 left. A second attempt gets no new deadline either.
    auto deadline = std::chrono::system_clock::now() + timeout;
    krl::wire::Request request;
    Status status = rootEid(timeout, request.mutable_target_eid());
    if (!status.ok()) return status;
    request.mutable_get_environments();
    // Starts as a failure, so a stream that ends normally without environments or an error event
    // is still reported.
    Status outcome =
        Status::error(ErrorCode::kFailed, "server group member " + address_ + " sent no environments");
    auto makeContext = [deadline] {
        std::unique_ptr<grpc::ClientContext> context(new grpc::ClientContext());
        context->set_deadline(deadline);
        return context;
    };
    status = exchange(makeContext, request, timeout, [&](const krl::wire::Event& event) {
        if (event.has_success() && event.success().has_envs()) {
            *envs = environmentsFromWire(event.success().envs());
            outcome = Status();
        } else if (event.has_error()) {
            outcome = Status::error(ErrorCode::kFailed,
                                    "server group member " + address_ +
                                        " can't list its environments: " + event.error().message());
        }
    });
    // A broken call takes precedence over what its events said; the outcome counts only when the
    // stream ended normally.
    return status.ok() ? outcome : status;
}

Status MemberLink::forward(const grpc::ServerContext& caller, const krl::wire::Request& request,
                           const std::function<void(const krl::wire::Event&)>& relay) {
    constexpr std::chrono::seconds kLoginTimeout(5);
    // The context is derived from the caller's, which ties the member's call to the client's
    // cancellation and deadline. The reference stays valid because exchange returns only when the
    // call is over.
    auto makeContext = [&caller] { return grpc::ClientContext::FromServerContext(caller); };
    return exchange(makeContext, request, kLoginTimeout, relay);
}

}  // namespace kragent
