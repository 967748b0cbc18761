/*
 * Answers the agent's RPCs on one transport. Login opens a session in the registry held by
 * AgentCore and returns its token; Call, Store and Fetch look that token up in the call's metadata
 * and must pass admit before they do any work. Store and Fetch then leave the stream to the backup
 * code, while Call runs the request here or relays it to the group member that owns the target. A
 * request that fails in Call is reported as an error event with an OK gRPC status, so a client has
 * to read the events to learn the outcome.
 */
#include "agent/server/agent_service.h"

#include "agent/backup/fetch_sender.h"
#include "agent/backup/store_receiver.h"
#include "agent/base/log.h"
#include "agent/core/peer_address.h"
#include "agent/node/node_wire.h"
#include "agent/server/request_dispatcher.h"
#include "proto/operation_name.h"
#include "proto/transport.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

// A request's events, written to its reply stream as they come.
class CallEvents : public RequestEvents {
public:
    // Both pointers are borrowed from the gRPC call, so the object must not outlive the Call that
    // made it.
    CallEvents(grpc::ServerContext* context, grpc::ServerWriter<krl::wire::Event>* writer)
        : context_(context), writer_(writer) {}

    bool cancelled() override { return context_->IsCancelled(); }
    // The result of Write isn't looked at: an operation learns that its client has gone through
    // cancelled().
    void progress(int percent, const std::string& text) override {
        krl::wire::Event event;
        event.mutable_progress()->set_percent(percent);
        event.mutable_progress()->set_info(text);
        writer_->Write(event);
    }
    void part(krl::wire::Result* part) override {
        krl::wire::Event event;
        // Swapping avoids a copy of what may be a large result, and leaves the caller's part
        // empty.
        event.mutable_part()->Swap(part);
        writer_->Write(event);
    }

private:
    grpc::ServerContext* context_;
    grpc::ServerWriter<krl::wire::Event>* writer_;
};

std::string operationText(const std::string& operation) {
    return operation.empty() ? "a request without an operation" : operation;
}

}  // namespace

// The core is kept by reference, here and for the login checks, so it must outlive the service.
AgentService::AgentService(Transport transport, AgentCore& core)
    : transport_(transport), core_(core), logins_(core) {}

grpc::Status AgentService::Login(grpc::ServerContext* context, const krl::wire::LoginRequest* request,
                                 krl::wire::LoginReply* reply) {
    Status fault = core_.faults.apply(kLoginOperation, [context] { return context->IsCancelled(); });
    if (!fault.ok()) return grpc::Status(grpc::StatusCode::UNKNOWN, fault.message());
    // These defaults are what a login on the local socket keeps, since both branches below are for
    // TCP only.
    SessionKind kind = SessionKind::kClient;
    std::string user;
    std::shared_ptr<TransferScope> scope;
    // A group proof goes before a login and password sent with it. On the local socket it is
    // ignored and the session is an ordinary client's.
    if (transport_ == Transport::kTcp && request->has_group_proof()) {
        grpc::Status status = logins_.member(*context, request->group_proof());
        if (!status.ok()) return status;
        kind = SessionKind::kGroupMember;
        // The reply ties the caller's nonce to this node's certificate fingerprint. This uses
        // core_.group unchecked, so logins_.member must succeed only on a node that is in a group.
        reply->set_group_endorsement(
            core_.group->trust().endorse(request->group_proof().nonce(), core_.tls.fingerprint));
    } else if (transport_ == Transport::kTcp) {
        grpc::Status status = logins_.user(*context, request->login(), request->password(), &scope);
        if (!status.ok()) return status;
        // A scope filled in by the check marks one-time credentials. The user then stays empty,
        // and the log below names only the peer's address.
        if (scope) {
            kind = SessionKind::kTransfer;
        } else {
            user = request->login();
        }
    }
    std::string token;
    Status opened = core_.sessions.open(transport_, kind, user, scope, SessionRegistry::Clock::now(), &token);
    if (!opened.ok()) return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, opened.message());
    // Marked only once the session is open, so a refused login leaves the connection unmarked.
    core_.loginMarks.markLoggedIn(*context);
    if (kind == SessionKind::kTransfer) {
        logLine("one-time credentials used from " + peerAddress(*context));
    } else if (!user.empty()) {
        logLine("\"" + user + "\" logged in from " + peerAddress(*context));
    }
    reply->set_session(token);
    reply->set_root_eid(core_.eids->rootEid());
    // Only client sessions on a node in a group are told the master; group members and transfers
    // get just the root.
    if (kind == SessionKind::kClient && core_.group) reply->set_master_eid(core_.group->masterEid());
    return grpc::Status::OK;
}

std::string AgentService::sessionToken(const grpc::ServerContext& context) {
    const auto& metadata = context.client_metadata();
    auto session = metadata.find(kSessionMetadataKey);
    if (session == metadata.end()) return std::string();
    // gRPC's metadata values aren't zero-terminated, so the length has to be given.
    return std::string(session->second.data(), session->second.size());
}

bool AgentService::admit(const SessionUse& session, const grpc::ServerContext& context) {
    if (!session.valid()) return false;
    // A client whose channel reconnected carries on with its session: it needs no new login.
    core_.loginMarks.markLoggedIn(context);
    return true;
}

grpc::Status AgentService::Store(
    grpc::ServerContext* context,
    grpc::ServerReaderWriter<krl::wire::StoreReply, krl::wire::StoreMessage>* stream) {
    // The session is held in a local until the call returns, because its scope is still needed for
    // the transfer itself.
    SessionUse session(core_.sessions, sessionToken(*context), transport_);
    if (!admit(session, *context)) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "invalid session");
    Status fault = core_.faults.apply(kStoreOperation, [context] { return context->IsCancelled(); });
    // An injected fault takes the shape of an error reply with an OK status, so the client handles
    // it as an error of the operation, not of the connection.
    if (!fault.ok()) {
        krl::wire::StoreReply reply;
        errorToWire(fault, reply.mutable_error());
        stream->Write(reply);
        return grpc::Status::OK;
    }
    return receiveBackup(core_, context, stream, session.scope());
}

grpc::Status AgentService::Fetch(grpc::ServerContext* context, const krl::wire::FetchRequest* request,
                                 grpc::ServerWriter<krl::wire::FetchReply>* writer) {
    // Same order as in Store: the session is checked first, so a caller without one never gets as
    // far as the injected faults.
    SessionUse session(core_.sessions, sessionToken(*context), transport_);
    if (!admit(session, *context)) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "invalid session");
    Status fault = core_.faults.apply(kFetchOperation, [context] { return context->IsCancelled(); });
    if (!fault.ok()) {
        krl::wire::FetchReply reply;
        errorToWire(fault, reply.mutable_error());
        writer->Write(reply);
        return grpc::Status::OK;
    }
    return sendBackup(core_, context, *request, writer, session.scope());
}

grpc::Status AgentService::Call(grpc::ServerContext* context, const krl::wire::Request* request,
                                grpc::ServerWriter<krl::wire::Event>* writer) {
    SessionUse session(core_.sessions, sessionToken(*context), transport_);
    if (!admit(session, *context)) return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "invalid session");
    SessionKind caller = session.kind();
    const std::string& target = request->target_eid();
    // A request without a target is meant for this node itself.
    bool own = target.empty() || core_.eids->isOwn(target);
    // Group reach needs both a client session and the local socket. A request that another member
    // forwards arrives over TCP, gets kNode and so is never passed on again.
    Reach reach =
        caller == SessionKind::kClient && transport_ == Transport::kLocal ? Reach::kGroup : Reach::kNode;
    // Decided before the started event is written, because the member's own events are relayed as
    // they are. A target that no member owns isn't refused here: it takes the same path as a local
    // request.
    if (!own && reach == Reach::kGroup && core_.group) {
        if (MemberLink* member = core_.group->findOwner(target))
            return forward(*member, context, *request, writer);
    }

    std::string operation = operationName(*request);
    krl::wire::Event event;
    event.mutable_started();
    // Sent before the checks below, so even a denied request gives a started event followed by an
    // error. If it can't be written the stream is gone, and nothing is run.
    if (!writer->Write(event)) return grpc::Status::CANCELLED;

    auto cancelled = [context] { return context->IsCancelled(); };
    CallEvents events(context, writer);
    krl::wire::Result result;
    Status status;
    // Another member may only pass on what its clients ask of this node: no requests of its own, and no
    // forwarding further on, which could go round in circles.
    if (caller == SessionKind::kTransfer) {
        status = Status::error(ErrorCode::kDenied, "one-time credentials only carry a backup stream");
    } else if (request->has_generate_pass() && reach != Reach::kGroup) {
        // Only the tools on this machine hand them to a peer for a backup to or a restore from this node.
        status = Status::error(ErrorCode::kDenied, "one-time credentials are only given on the local socket");
    } else if (caller == SessionKind::kGroupMember &&
               (target.empty() || !own || request->has_server_group_list() ||
                request->has_server_group_info())) {
        status = Status::error(
            ErrorCode::kDenied,
            "a server group session only carries requests forwarded to this node's environments");
    }
    // The checks above leave the status OK only for an allowed request, so a denied one reaches
    // neither the injected fault nor runRequest.
    if (status.ok()) status = core_.faults.apply(operation, cancelled);
    if (status.ok()) status = runRequest(core_, *request, reach, events, &result);
    // Cancellation goes before the outcome: even if the operation finished, its result is dropped
    // and no last event is written.
    if (context->IsCancelled()) {
        logLine(operationText(operation) + " cancelled");
        return grpc::Status::CANCELLED;
    }

    // The event still holds the started mark. Exactly one outcome follows, success or error, and
    // it ends the stream.
    event.Clear();
    if (status.ok()) {
        event.mutable_success()->Swap(&result);
    } else {
        errorToWire(status, event.mutable_error());
        logLine(operationText(operation) + " failed: " + status.message());
    }
    writer->Write(event);
    return grpc::Status::OK;
}

grpc::Status AgentService::forward(MemberLink& member, grpc::ServerContext* context,
                                   const krl::wire::Request& request,
                                   grpc::ServerWriter<krl::wire::Event>* writer) {
    // What the client has been sent so far; the code after the relay uses both to complete the
    // stream without repeating an event.
    bool started = false;
    bool ended = false;
    Status status = member.forward(*context, request, [&](const krl::wire::Event& event) {
        started = true;
        ended = ended || event.has_success() || event.has_error();
        writer->Write(event);
    });
    std::string what = operationText(operationName(request)) + " for " + request.target_eid() +
                       " on server group member " + member.address();
    if (context->IsCancelled()) {
        logLine(what + " cancelled");
        return grpc::Status::CANCELLED;
    }
    // The client already has its outcome, so an error of the link after it is dropped: reporting
    // it would give the request a second outcome.
    if (ended) return grpc::Status::OK;
    // A relay that ends well but brought neither success nor error must not look like a success,
    // so it becomes a failure.
    if (status.ok()) {
        status = Status::error(ErrorCode::kFailed, "server group member " + member.address() +
                                                       " ended the request without an outcome");
    }
    logLine(what + " failed: " + status.message());
    krl::wire::Event event;
    // Keeps the order clients get from Call, started and then the outcome. If the member failed
    // before its first event, both are made here; if it broke off after some progress, only the
    // error is added.
    if (!started) {
        event.mutable_started();
        writer->Write(event);
        event.Clear();
    }
    errorToWire(status, event.mutable_error());
    writer->Write(event);
    return grpc::Status::OK;
}

}  // namespace kragent
