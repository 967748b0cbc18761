#include "agent/server/agent_server.h"

#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <chrono>
#include <memory>

#include "agent/base/file_util.h"
#include "agent/base/local_trust.h"
#include "agent/base/lock_file.h"
#include "agent/base/log.h"
#include "agent/base/service_notify.h"
#include "agent/group/tcp_target.h"
#include "agent/server/agent_core.h"
#include "agent/server/agent_service.h"
#include "agent/server/local_listener.h"
#include "agent/server/request_dispatcher.h"
#include "proto/keepalive.h"
#include "proto/transport.h"

namespace kragent {
namespace {

// Starts the TCP server on every listen address; on failure names the address that could not be bound.
Status startTcpServer(const std::vector<std::string>& ips, const TlsIdentity& tls, AgentService& service,
                      std::unique_ptr<grpc::Server>* server) {
    grpc::SslServerCredentialsOptions credentials;
    credentials.pem_key_cert_pairs.push_back({tls.keyPem, tls.certificatePem});
    grpc::ServerBuilder builder;
    setServerKeepalive(builder);
    // gRPC would otherwise share a taken port with its owner (SO_REUSEPORT) and start silently.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    std::vector<int> ports(ips.size(), 0);
    for (size_t i = 0; i < ips.size(); ++i) {
        builder.AddListeningPort(tcpTarget(ips[i]), grpc::SslServerCredentials(credentials), &ports[i]);
    }
    builder.RegisterService(&service);
    *server = builder.BuildAndStart();
    if (*server != nullptr) return Status();
    for (size_t i = 0; i < ips.size(); ++i) {
        if (ports[i] == 0) {
            return Status::error(ErrorCode::kFailed, "can't listen on " + tcpTarget(ips[i]) +
                                                         ": the address is in use or not on this machine");
        }
    }
    return Status::error(ErrorCode::kFailed, "can't start the network server");
}

// Takes a folder's lock; when another agent holds it, the message names the folder, not the lock file.
Status lockFolder(const std::string& folder, const std::string& lockPath, const std::string& busyMessage,
                  std::unique_ptr<LockFile>* lock) {
    Status status = LockFile::acquire(lockPath, lock);
    if (status.is(ErrorCode::kBusy)) return Status::error(ErrorCode::kBusy, busyMessage + folder);
    return status;
}

int fail(const std::string& message) {
    logLine(message);
    return 1;
}

}  // namespace

int runAgent(const AgentOptions& options) {
    // Every thread started from here on inherits this mask, so the signals reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    FaultSwitch faults;
    std::string faultError;
    if (!faults.parse(options.faults, faultableOperations(), &faultError)) return fail(faultError);

    const std::string& runtimeDir = options.runtimeDir;
    Status status = ensureDirectory(runtimeDir, 0755);
    // Whoever may write in it could replace the socket or plant a link where the lock file goes.
    if (status.ok()) status = checkPrivateFolder(runtimeDir, "runtime folder", 022);
    if (!status.ok()) return fail(status.message());
    std::unique_ptr<LockFile> runtimeLock;
    status =
        lockFolder(runtimeDir, runtimeDir + "/kragent.lock", "another kragent already serves ", &runtimeLock);
    if (!status.ok()) return fail(status.message());

    NodeLayout layout(options.root);
    status = layout.prepare();
    if (!status.ok()) return fail(status.message());
    std::unique_ptr<LockFile> rootLock;
    status = lockFolder(layout.root(), layout.lock(), "another kragent already runs on ", &rootLock);
    if (!status.ok()) return fail(status.message());
    std::unique_ptr<AgentCore> core;
    status = AgentCore::open(layout, options.listen, faults, &core);
    if (!status.ok()) return fail("bad configuration: " + status.message());

    AgentService localService(Transport::kLocal, *core);
    AgentService tcpService(Transport::kTcp, *core);
    std::unique_ptr<grpc::Server> tcpServer;
    if (!options.listen.empty()) {
        status = startTcpServer(options.listen, core->tls, tcpService, &tcpServer);
        if (!status.ok()) return fail(status.message());
    }
    grpc::ServerBuilder localBuilder;
    setServerKeepalive(localBuilder);
    localBuilder.RegisterService(&localService);
    std::unique_ptr<grpc::Server> localServer = localBuilder.BuildAndStart();
    if (localServer == nullptr) return fail("can't start the local server");

    const std::string socketPath = runtimeDir + "/" + kLocalSocketName;
    std::unique_ptr<LocalListener> listener;
    status = LocalListener::open(socketPath, &listener);
    if (!status.ok()) return fail(status.message());
    listener->start(localServer.get());
    forwardGrpcErrors();

    std::string where = socketPath;
    for (const std::string& ip : options.listen) where += ", " + tcpTarget(ip);
    logLine("node \"" + core->settings.name + "\" (" + core->eids->rootEid() + ") ready on " + where);
    notifyServiceManager("READY=1");
    if (!core->faults.empty()) logLine("injected faults: " + core->faults.describe());
    if (core->group && options.listen.empty()) {
        logLine("warning: no --listen address: the other members of the server group can't reach this node");
    }

    int received = 0;
    while (sigwait(&stopSignals, &received) != 0) {
    }
    logLine(std::string("stopping on ") + (received == SIGTERM ? "SIGTERM" : "SIGINT"));
    notifyServiceManager("STOPPING=1");
    listener.reset();
    // Calls still running are cancelled after a moment; the operations see it and stop.
    auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(2);
    if (tcpServer) tcpServer->Shutdown(deadline);
    localServer->Shutdown(deadline);
    if (tcpServer) tcpServer->Wait();
    localServer->Wait();
    logLine("stopped");
    return 0;
}

}  // namespace kragent
