#ifndef AGENT_SERVER_TCP_GATE_H_
#define AGENT_SERVER_TCP_GATE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/login_marks.h"
#include "agent/server/connection_limits.h"
#include "agent/server/log_tally.h"
#include "agent/server/relay_connection.h"
#include "agent/server/tls_acceptor.h"
#include "base/status.h"
#include "base/unique_fd.h"

namespace kragent {

// The agent's TCP listeners. The agent accepts clients itself, so that none can hold more than its share:
// at most `total` connections at once and `perAddress` from one address (see addressKey); a connection
// must finish its TLS handshake within `handshake` and log in (see LoginMarks) within `login` of its
// arrival, or it is closed; at the limit in all, the oldest that has not logged in yet makes room for a
// newcomer. Admitted connections are relayed, TLS taken off, to the TCP service's gRPC
// server on a Unix socket only the agent's user can reach. Refusals and closes are logged by the kind, the
// first as it happens and then counted (see LogTally), never a line per connection. One thread serves every
// connection; destroying the gate stops it and closes them all.
class TcpGate {
public:
    struct Limits {
        int total = 0;
        int perAddress = 0;
        std::chrono::seconds handshake{0};
        std::chrono::seconds login{0};
    };

    // Listens on the agents' port of every IP; fails naming an address that can't be bound.
    static base::Status open(const std::vector<std::string>& ips, std::unique_ptr<TcpGate>* gate);
    ~TcpGate();
    TcpGate(const TcpGate&) = delete;
    TcpGate& operator=(const TcpGate&) = delete;

    // Starts the thread. `tls` and `marks` must outlive the gate; the gRPC server serves `relayPath`.
    void start(Limits limits, const TlsAcceptor& tls, std::string relayPath, LoginMarks& marks);

private:
    using Clock = LogTally::Clock;
    struct Connection {
        uint64_t id;
        std::string key;  // addressKey of the client
        Clock::time_point arrived;
        bool loginSeen;
        std::unique_ptr<RelayConnection> relay;
    };

    TcpGate(std::vector<base::UniqueFd> listeners, base::UniqueFd stopRead, base::UniqueFd stopWrite);
    void run();
    void acceptFrom(int listener, Clock::time_point now);
    void admit(base::UniqueFd socket, const std::string& host, int port, Clock::time_point now);
    // At the limit in all, closes the connection that has waited longest without logging in, so that clients
    // that only hold connections open can't lock the others out; false when every connection logged in.
    bool yieldOneWithoutLogin(Clock::time_point now);
    // Closes the connections past a deadline; sets nextCheck_.
    void checkDeadlines(Clock::time_point now);
    // Removes the finished connections.
    void sweep(Clock::time_point now);
    void tally(const std::string& key, Clock::time_point now, const std::string& first,
               LogTally::Summary summary);

    std::vector<base::UniqueFd> listeners_;
    base::UniqueFd stopRead_;  // becomes readable when the thread must stop
    base::UniqueFd stopWrite_;
    Limits limits_;
    const TlsAcceptor* tls_ = nullptr;
    std::string relayPath_;
    LoginMarks* marks_ = nullptr;
    std::unique_ptr<ConnectionLimits> counts_;
    LogTally tally_;
    std::vector<Connection> connections_;
    uint64_t lastId_ = 0;
    Clock::time_point nextCheck_ = Clock::time_point::max();
    Clock::time_point nextSummary_ = Clock::time_point::max();
    Clock::time_point acceptPause_ = Clock::time_point::min();  // out of descriptors: no accept until then
    std::thread thread_;
};

}  // namespace kragent

#endif  // AGENT_SERVER_TCP_GATE_H_
