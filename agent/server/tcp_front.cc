#include "agent/server/tcp_front.h"

#include <grpcpp/resource_quota.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "agent/base/log.h"
#include "base/local_trust.h"
#include "proto/keepalive.h"

namespace kragent {

using base::checkPrivateFolder;
using base::ErrorCode;
using base::Status;
using base::systemError;

namespace {

// Calls one TCP connection may have running at once; further ones wait in the client until one ends.
constexpr int kCallsPerConnection = 16;

// Calls of TCP clients run on a bounded number of gRPC's threads, so that they can't starve the local
// socket's server of threads. gRPC fails a call that finds no thread at once, so the bound leaves room for
// twice what one address may run: one client address can't take every thread from the others.
int tcpServerThreads(const TcpGate::Limits& limits) {
    return std::max(128, 2 * limits.perAddress * kCallsPerConnection);
}

// node.conf's limits on TCP clients, within the descriptors the agent has: a client takes up to three
// (its socket and both ends of its relay to gRPC), and at least half are kept for the local socket and
// the files that requests open.
TcpGate::Limits tcpLimits(const NodeSettings& settings, long descriptors) {
    TcpGate::Limits limits;
    long most = std::max(1L, descriptors / 6);
    limits.total = settings.maxConnections;
    if (limits.total > most) {
        limits.total = static_cast<int>(most);
        logLine("MAX_CONNECTIONS lowered to " + std::to_string(most) + ": the agent may have only " +
                std::to_string(descriptors) + " files open");
    }
    limits.perAddress = std::min(settings.maxConnectionsPerAddress, limits.total);
    limits.handshake = std::chrono::seconds(settings.handshakeDeadline);
    limits.login = std::chrono::seconds(settings.loginDeadline);
    return limits;
}

// The folder of the Unix socket the TCP service's gRPC server listens on: only the agent's user may enter
// it, since whatever reaches that socket has passed the TCP gate.
Status prepareRelayFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return systemError("can't create " + folder);
    return checkPrivateFolder(folder, "relay folder", 077);
}

// Starts the gRPC server of the TCP service on the relay's Unix socket.
Status startTcpServer(const std::string& relayPath, const TcpGate::Limits& limits, AgentService& service,
                      std::unique_ptr<grpc::Server>* server) {
    grpc::ServerBuilder builder;
    setServerKeepalive(builder);
    builder.AddChannelArgument(GRPC_ARG_MAX_CONCURRENT_STREAMS, kCallsPerConnection);
    grpc::ResourceQuota quota("tcp clients");
    quota.SetMaxThreads(tcpServerThreads(limits));
    builder.SetResourceQuota(quota);
    builder.AddListeningPort("unix:" + relayPath, grpc::InsecureServerCredentials());
    builder.RegisterService(&service);
    *server = builder.BuildAndStart();
    if (*server == nullptr)
        return Status::error(ErrorCode::kFailed, "can't start the network server on " + relayPath);
    return Status();
}

}  // namespace

TcpFront::TcpFront(AgentCore& core, std::string relayFolder)
    : core_(core), relayFolder_(std::move(relayFolder)), relayPath_(relayFolder_ + "/grpc.sock") {}

Status TcpFront::open(const std::vector<std::string>& listen, const std::string& relayFolder,
                      long descriptors, AgentCore& core, AgentService& service,
                      std::unique_ptr<TcpFront>* front) {
    std::unique_ptr<TcpFront> made(new TcpFront(core, relayFolder));
    made->limits_ = tcpLimits(core.settings, descriptors);
    Status status = TcpGate::open(listen, &made->gate_);
    if (status.ok()) status = TlsAcceptor::make(core.tls, &made->tls_);
    if (status.ok()) status = prepareRelayFolder(relayFolder);
    if (status.ok()) status = startTcpServer(made->relayPath_, made->limits_, service, &made->server_);
    if (status.ok()) *front = std::move(made);
    return status;
}

TcpFront::~TcpFront() {
    // The gate relays to the end, so that the calls of TCP clients finish in order.
    gate_.reset();
    if (server_ == nullptr) return;
    ::unlink(relayPath_.c_str());
    ::rmdir(relayFolder_.c_str());
}

void TcpFront::start() { gate_->start(limits_, *tls_, relayPath_, core_.loginMarks); }

void TcpFront::shutdown(std::chrono::system_clock::time_point deadline) { server_->Shutdown(deadline); }

void TcpFront::wait() { server_->Wait(); }

}  // namespace kragent
