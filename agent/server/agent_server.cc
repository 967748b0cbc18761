#include "agent/server/agent_server.h"

#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "agent/backup/container_restore.h"
#include "agent/base/lock_file.h"
#include "agent/base/log.h"
#include "agent/base/service_notify.h"
#include "agent/core/agent_core.h"
#include "agent/group/tcp_target.h"
#include "agent/server/agent_service.h"
#include "agent/server/local_listener.h"
#include "agent/server/request_dispatcher.h"
#include "agent/server/tcp_front.h"
#include "base/file_util.h"
#include "base/local_trust.h"
#include "proto/keepalive.h"
#include "proto/transport.h"

namespace kragent {

using base::checkFolderParents;
using base::checkPrivateFolder;
using base::ensureDirectory;
using base::ErrorCode;
using base::Status;

namespace {

// Raises the soft limit on open descriptors to the hard one; returns the limit now in force.
long raiseDescriptorLimit() {
    rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? 1L << 20 : static_cast<long>(limit.rlim_cur);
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
    const long descriptors = raiseDescriptorLimit();

    FaultSwitch faults;
    std::string faultError;
    if (!faults.parse(options.faults, faultableOperations(), &faultError)) return fail(faultError);

    const std::string& runtimeDir = options.runtimeDir;
    Status status = ensureDirectory(runtimeDir, 0755);
    // Whoever may write in it could replace the socket or plant a link where the lock file goes.
    if (status.ok()) status = checkPrivateFolder(runtimeDir, "runtime folder", 022);
    if (status.ok()) status = checkFolderParents(runtimeDir, "runtime folder");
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
    // Before any request: what an interrupted restore left beside the containers.
    if (status.ok()) status = removeRestoreLeftovers(layout);
    if (!status.ok()) return fail("bad configuration: " + status.message());

    AgentService localService(Transport::kLocal, *core);
    AgentService tcpService(Transport::kTcp, *core);
    std::unique_ptr<TcpFront> tcp;
    if (!options.listen.empty()) {
        status = TcpFront::open(options.listen, runtimeDir + "/tcp", descriptors, *core, tcpService, &tcp);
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
    if (tcp) tcp->start();
    forwardGrpcErrors();

    std::string where = socketPath;
    for (const std::string& ip : options.listen) where += ", " + tcpTarget(ip);
    logLine("node \"" + core->settings.name + "\" (" + core->eids->rootEid() + ") ready on " + where);
    // What an administrator pins on the tools' machines before the first connection (strict checking).
    if (!options.listen.empty()) logLine("TLS identity of this node: " + core->tls.fingerprint);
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
    if (tcp) tcp->shutdown(deadline);
    localServer->Shutdown(deadline);
    if (tcp) tcp->wait();
    localServer->Wait();
    tcp.reset();
    logLine("stopped");
    return 0;
}

}  // namespace kragent
