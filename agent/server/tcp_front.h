#ifndef AGENT_SERVER_TCP_FRONT_H_
#define AGENT_SERVER_TCP_FRONT_H_

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agent_core.h"
#include "agent/server/agent_service.h"
#include "agent/server/tcp_gate.h"
#include "agent/server/tls_acceptor.h"
#include "base/status.h"

namespace kragent {

// The agent's network front: the listening TCP addresses and their gate (node.conf's limits on TCP
// clients), the TLS relay behind it, and the gRPC server of the TCP service on the relay's Unix socket in a
// private folder. Made, started and stopped by the agent's main thread; destroying it ends the relays after
// the server has stopped and removes the socket and its folder.
class TcpFront {
public:
    // Binds `listen` and starts the TCP service's server on a socket in `relayFolder` (made private);
    // connections are accepted once start() is called. `descriptors`: the agent's limit on open files.
    static base::Status open(const std::vector<std::string>& listen, const std::string& relayFolder,
                             long descriptors, AgentCore& core, AgentService& service,
                             std::unique_ptr<TcpFront>* front);
    ~TcpFront();
    TcpFront(const TcpFront&) = delete;
    TcpFront& operator=(const TcpFront&) = delete;

    void start();
    // The server's calls still running are cancelled at `deadline`; wait() returns once they have ended.
    void shutdown(std::chrono::system_clock::time_point deadline);
    void wait();

private:
    TcpFront(AgentCore& core, std::string relayFolder);

    AgentCore& core_;
    const std::string relayFolder_;
    const std::string relayPath_;
    TcpGate::Limits limits_;
    std::unique_ptr<TcpGate> gate_;
    std::unique_ptr<TlsAcceptor> tls_;
    std::unique_ptr<grpc::Server> server_;
};

}  // namespace kragent

#endif  // AGENT_SERVER_TCP_FRONT_H_
