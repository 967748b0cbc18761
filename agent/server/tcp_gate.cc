/*
 * Accepts the agent's TCP clients and carries them through one poll() loop until they end or break
 * a limit. open() binds the addresses and start() stores the limits and starts the thread; from
 * then on run() and what it calls are alone in working on the connection list, so it needs no
 * lock. A round serves the relays, takes newcomers through acceptFrom() and admit(), closes late
 * ones in checkDeadlines() and removes ended ones in sweep(). A connection in the list holds a
 * place in counts_ and a mark in marks_, and whichever path removes it must give both back.
 */
#include "agent/server/tcp_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "agent/base/log.h"
#include "agent/group/tcp_target.h"
#include "proto/transport.h"

namespace kragent {

using base::ErrorCode;
using base::Status;
using base::systemError;
using base::UniqueFd;

namespace {

// Summaries of refusals and closes come at most once a minute per kind.
constexpr auto kSummaryPeriod = std::chrono::minutes(1);
// Accepting a burst of clients gives the relays a turn between batches.
constexpr int kAcceptBatch = 64;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The text is tried as IPv4 first, then as IPv6; anything else, a host name included, is refused,
// as nothing is resolved here. `*listener` is set only on success.
Status listenOn(const std::string& ip, UniqueFd* listener) {
    sockaddr_storage address;
    std::memset(&address, 0, sizeof address);
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(kAgentPort);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(kAgentPort);
        length = sizeof *v6;
    } else {
        return Status::error(ErrorCode::kInvalidArgument, ip + " is not an IP address");
    }
    // Non-blocking, so that the accept loop ends with an error once no client is pending instead
    // of holding up the one thread that serves everybody.
    UniqueFd socket(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return systemError("can't create a socket");
    // Lets a restarted agent bind its port again while connections of the previous run are still
    // in TIME_WAIT.
    int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
        return Status::error(ErrorCode::kFailed, "can't listen on " + tcpTarget(ip) +
                                                     ": the address is in use or not on this machine");
    }
    *listener = std::move(socket);
    return Status();
}

// The client's numeric address (an IPv4-mapped one in its IPv4 form) and port.
bool clientAddress(const sockaddr_storage& address, std::string* host, int* port) {
    // Long enough for either family's text form.
    char text[INET6_ADDRSTRLEN];
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return false;
        *port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        // An IPv6 listener can report an IPv4 client as a mapped address, whose last 4 of 16 bytes
        // (from offset 12) are the IPv4 address. Writing it in IPv4 form gives the client the same
        // text, and so the same key for its limit, whichever listener it came through.
        bool mapped = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr);
        if (!(mapped ? inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text)
                     : inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text))) {
            return false;
        }
        *port = ntohs(v6->sin6_port);
    } else {
        return false;
    }
    *host = text;
    return true;
}

std::string seconds(std::chrono::seconds value) { return std::to_string(value.count()) + " s"; }

// "N more connections" (or "1 more connection").
std::string moreConnections(long count) {
    return std::to_string(count) + (count == 1 ? " more connection" : " more connections");
}

}  // namespace

// All or nothing: when one address fails, the listeners already bound are dropped on return and
// `*gate` stays as it was. No client is accepted until start(), though the kernel already queues
// those that connect.
Status TcpGate::open(const std::vector<std::string>& ips, std::unique_ptr<TcpGate>* gate) {
    std::vector<UniqueFd> listeners;
    for (const std::string& ip : ips) {
        UniqueFd listener;
        Status status = listenOn(ip, &listener);
        if (!status.ok()) return status;
        listeners.push_back(std::move(listener));
    }
    // The destructor writes to this pipe to wake the thread out of poll().
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return systemError("can't create a pipe");
    gate->reset(new TcpGate(std::move(listeners), UniqueFd(pipe[0]), UniqueFd(pipe[1])));
    return Status();
}

TcpGate::TcpGate(std::vector<UniqueFd> listeners, UniqueFd stopRead, UniqueFd stopWrite)
    : listeners_(std::move(listeners)),
      stopRead_(std::move(stopRead)),
      stopWrite_(std::move(stopWrite)),
      tally_(kSummaryPeriod) {}

// Without start() there is no thread to end. Otherwise one byte makes stopRead_ readable, and the
// join keeps the members alive until run() has let go of them. A write interrupted by a signal is
// repeated, since a lost byte would leave the join waiting.
TcpGate::~TcpGate() {
    if (!thread_.joinable()) return;
    char byte = 0;
    while (::write(stopWrite_.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

// Everything the thread reads is set before it starts, which is what makes the plain fields
// visible to it. Call it once: assigning to a std::thread that is still running ends the process.
void TcpGate::start(Limits limits, const TlsAcceptor& tls, std::string relayPath, LoginMarks& marks) {
    limits_ = limits;
    tls_ = &tls;
    relayPath_ = std::move(relayPath);
    marks_ = &marks;
    counts_.reset(new ConnectionLimits(limits.total, limits.perAddress));
    thread_ = std::thread([this] { run(); });
}

void TcpGate::run() {
    std::vector<pollfd> fds;
    for (;;) {
        Clock::time_point now = Clock::now();
        fds.clear();
        // The poll set is rebuilt each round in a fixed order: the stop pipe, the listeners, then
        // two entries for each connection, its TCP side before its relay side. The index
        // arithmetic after poll() relies on this order.
        fds.push_back({stopRead_.get(), POLLIN, 0});
        // During a pause the listeners keep their slots with descriptor -1, which poll() skips and
        // reports without events, so the indexes stay the same.
        bool accepting = now >= acceptPause_;
        for (const UniqueFd& listener : listeners_)
            fds.push_back({accepting ? listener.get() : -1, POLLIN, 0});
        for (const Connection& connection : connections_) {
            const RelayConnection& relay = *connection.relay;
            fds.push_back({relay.tcpFd(), relay.tcpInterest(), 0});
            fds.push_back({relay.relayFd(), relay.relayInterest(), 0});
        }
        // The earliest of the next deadline, the next log summary and the end of an accept pause.
        // If none is set, the timeout stays -1 and only a descriptor can wake the thread.
        Clock::time_point wake = std::min(nextCheck_, nextSummary_);
        if (!accepting) wake = std::min(wake, acceptPause_);
        int timeout = -1;
        if (wake != Clock::time_point::max()) {
            // The cast cuts off part milliseconds, so one is added: with 2.4 ms to go, poll()
            // waits 3 ms rather than 2, and doesn't wake just before the deadline to find nothing
            // due. The result is kept between 0 and 60000 ms; a wake at the upper bound just
            // starts another round.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
            timeout = static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 60000)));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            logLine(std::string("TCP connections: poll failed: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents != 0) break;
        // poll() may have slept for long, so deadlines are judged by a fresh time.
        now = Clock::now();
        // With two listeners the connections start at index 3, so connection 1 has entries 5 and
        // 6. This holds only while connections_ keeps its order; accepting and sweeping can
        // reorder it, so the relays are served first.
        size_t first = 1 + listeners_.size();
        size_t served = connections_.size();  // accepting below adds to the end
        for (size_t i = 0; i < served; ++i) {
            short tcpEvents = fds[first + 2 * i].revents;
            short relayEvents = fds[first + 2 * i + 1].revents;
            if (tcpEvents != 0 || relayEvents != 0) connections_[i].relay->advance(tcpEvents, relayEvents);
        }
        for (size_t i = 0; i < listeners_.size(); ++i) {
            if (fds[1 + i].revents != 0) acceptFrom(listeners_[i].get(), now);
        }
        if (now >= nextCheck_) checkDeadlines(now);
        sweep(now);
        if (now >= nextSummary_) {
            for (const std::string& line : tally_.due(now, &nextSummary_)) logLine(line);
        }
    }
    // Reached on a stop and on a failed poll() alike. Clearing the list alone would leave the
    // places and marks taken.
    for (const Connection& connection : connections_) {
        counts_->release(connection.key);
        marks_->close(connection.id);
    }
    connections_.clear();
    for (const std::string& line : tally_.flush()) logLine(line);
}

void TcpGate::acceptFrom(int listener, Clock::time_point now) {
    // With 150 clients pending, three rounds take 64, 64 and 22 of them, and the relays are served
    // in between. What is left in the queue keeps the listener readable for the next poll().
    for (int i = 0; i < kAcceptBatch; ++i) {
        sockaddr_storage address;
        socklen_t length = sizeof address;
        UniqueFd socket(::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket.valid()) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: the pending clients wait rather than spin the thread.
                tally("accept", now, std::string("can't accept TCP connections: ") + std::strerror(errno),
                      [](long count) { return "could not accept " + moreConnections(count); });
                acceptPause_ = now + kAcceptPause;
            }
            return;
        }
        std::string host;
        int port = 0;
        if (clientAddress(address, &host, &port)) admit(std::move(socket), host, port, now);
    }
}

// Decides on one accepted client. On a refusal the function returns while it still owns `socket`,
// which drops the connection before any TLS work is spent on it.
void TcpGate::admit(UniqueFd socket, const std::string& host, int port, Clock::time_point now) {
    std::string key = addressKey(host);
    ConnectionLimits::Verdict verdict = counts_->admit(key);
    // Only the limit in all can be met by closing another connection; an address at its own limit
    // is refused outright. After a yield the client is counted anew, and the second verdict is the
    // one that decides.
    if (verdict == ConnectionLimits::Verdict::kOverTotal && yieldOneWithoutLogin(now))
        verdict = counts_->admit(key);
    switch (verdict) {
        case ConnectionLimits::Verdict::kOverTotal:
            tally("total", now,
                  "refusing TCP connections: " + std::to_string(limits_.total) +
                      " are open, the most in all (MAX_CONNECTIONS); the first refused came from " + host,
                  [](long count) { return "refused " + moreConnections(count) + " over the limit in all"; });
            return;
        case ConnectionLimits::Verdict::kOverAddress:
            // The address is part of the tally's key, so each address over its limit gets a first
            // line and a count of its own. The summary is produced later, so it captures `key` by
            // copy.
            tally("address " + key, now,
                  "refusing TCP connections from " + key + ": " + std::to_string(limits_.perAddress) +
                      " are open from there, the most for one address (MAX_CONNECTIONS_PER_ADDRESS)",
                  [key](long count) {
                      return "refused " + moreConnections(count) + " from " + key +
                             " over the limit for one address";
                  });
            return;
        case ConnectionLimits::Verdict::kAdmitted:
            break;
    }
    SslSession ssl = tls_->session(socket.get());
    if (!ssl) {
        // The verdict already took a place for this client. Its mark isn't open yet, so only the
        // place is given back.
        counts_->release(key);
        tally("tls", now, "can't start TLS on a connection from " + host,
              [](long count) { return "could not start TLS on " + moreConnections(count); });
        return;
    }
    // Sends small TLS records at once instead of letting the kernel hold them back to fill a
    // packet.
    int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    RelayPeer peer;
    peer.connection = ++lastId_;
    peer.host = host;
    peer.port = port;
    // The mark is opened before the relay first runs, so it exists before anything from this
    // client can be passed on.
    marks_->open(peer.connection);
    std::unique_ptr<RelayConnection> relay(
        new RelayConnection(std::move(socket), std::move(ssl), std::move(peer), relayPath_));
    // A first step without events, ahead of the first poll(). Should the relay finish here
    // already, the sweep of the same round removes it.
    relay->advance(0, 0);
    connections_.push_back(Connection{lastId_, std::move(key), now, false, std::move(relay)});
    // Brings the next check forward if this client's first deadline is the earliest; a later one
    // is picked up when checkDeadlines() recomputes the time.
    nextCheck_ = std::min(nextCheck_, now + std::min(limits_.handshake, limits_.login));
}

bool TcpGate::yieldOneWithoutLogin(Clock::time_point now) {
    // The whole list is searched, because removal moves the last entry into the gap and the list
    // isn't in order of arrival.
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (!it->relay || it->relay->finished()) continue;
        // A login once seen is remembered, so marks_ isn't asked again for that connection.
        it->loginSeen = it->loginSeen || marks_->loggedIn(it->id);
        if (!it->loginSeen && (oldest == connections_.end() || it->arrived < oldest->arrived)) oldest = it;
    }
    if (oldest == connections_.end()) return false;
    tally("yielded", now,
          "closed a TCP connection from " + oldest->relay->peer().host +
              " that had not logged in, for a new one (" + std::to_string(limits_.total) +
              " are open, the most in all: MAX_CONNECTIONS)",
          [](long count) {
              return "closed " + moreConnections(count) + " that had not logged in, for new ones";
          });
    // The place is freed here, not in the sweep, because admit() counts the newcomer straight
    // after. The log line above must come first, as it reads the host from the relay that is about
    // to go.
    counts_->release(oldest->key);
    marks_->close(oldest->id);
    if (oldest + 1 != connections_.end()) *oldest = std::move(connections_.back());
    connections_.pop_back();
    return true;
}

void TcpGate::checkDeadlines(Clock::time_point now) {
    // Computed afresh from the connections still waiting. Those closed or logged in add nothing,
    // so with none waiting it stays at the maximum and sets no timeout.
    nextCheck_ = Clock::time_point::max();
    for (Connection& connection : connections_) {
        RelayConnection& relay = *connection.relay;
        if (relay.finished() || connection.loginSeen) continue;
        Clock::time_point handshakeEnd = connection.arrived + limits_.handshake;
        Clock::time_point loginEnd = connection.arrived + limits_.login;
        const std::string& host = relay.peer().host;
        if (relay.handshaking() && now >= handshakeEnd) {
            tally("handshake deadline", now,
                  "closed a TCP connection from " + host + ": no TLS handshake within " +
                      seconds(limits_.handshake) + " (HANDSHAKE_DEADLINE)",
                  [](long count) {
                      return "closed " + moreConnections(count) + " without a TLS handshake in time";
                  });
            // Only the relay goes; the entry stays for sweep(), which runs next and gives back its
            // place and mark. Erasing it here would upset the loop over the list.
            connection.relay.reset();
        } else if (now >= loginEnd) {
            // Logins are looked up only when the deadline comes, so one made earlier takes effect
            // here: the connection is kept and has no further deadline.
            connection.loginSeen = marks_->loggedIn(connection.id);
            if (!connection.loginSeen) {
                tally("login deadline", now,
                      "closed a TCP connection from " + host + ": no login within " + seconds(limits_.login) +
                          " (LOGIN_DEADLINE)",
                      [](long count) {
                          return "closed " + moreConnections(count) + " without a login in time";
                      });
                connection.relay.reset();
            }
        } else {
            // With 10 s for the handshake and 60 s for the login, a client is checked at 10 s
            // while handshaking and at 60 s once that is done. If the login limit is the shorter,
            // it applies during the handshake too.
            nextCheck_ =
                std::min(nextCheck_, relay.handshaking() ? std::min(handshakeEnd, loginEnd) : loginEnd);
        }
    }
}

void TcpGate::sweep(Clock::time_point now) {
    for (size_t i = 0; i < connections_.size();) {
        Connection& connection = connections_[i];
        if (connection.relay && !connection.relay->finished()) {
            ++i;
            continue;
        }
        // A relay that checkDeadlines() has reset was logged there, so only a handshake that
        // failed by itself is reported here.
        if (connection.relay && connection.relay->handshaking() &&
            !connection.relay->handshakeFailure().empty()) {
            tally("handshake failed", now,
                  "closed a TCP connection from " + connection.relay->peer().host +
                      ": its TLS handshake failed (" + connection.relay->handshakeFailure() + ")",
                  [](long count) {
                      return "closed " + moreConnections(count) + " whose TLS handshake failed";
                  });
        }
        counts_->release(connection.key);
        marks_->close(connection.id);
        // The last entry fills the gap, which saves shifting the rest, and `i` stays put so that
        // the moved entry is examined too. The test avoids moving the last entry onto itself.
        if (i + 1 != connections_.size()) connections_[i] = std::move(connections_.back());
        connections_.pop_back();
    }
}

void TcpGate::tally(const std::string& key, Clock::time_point now, const std::string& first,
                    LogTally::Summary summary) {
    // An empty line means there is nothing to log now. A logged one makes sure that run() wakes
    // within the period to write the summary of what was counted since.
    std::string line = tally_.note(key, now, first, std::move(summary));
    if (line.empty()) return;
    logLine(line);
    nextSummary_ = std::min(nextSummary_, now + kSummaryPeriod);
}

}  // namespace kragent
