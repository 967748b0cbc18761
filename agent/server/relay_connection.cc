/*
 * Drives one client connection without blocking: advance finishes the TLS handshake, then repeats
 * step until neither direction moves. Each direction has its own buffer, and a call that would
 * block leaves a wait value or flag behind. tcpInterest and relayInterest turn these into poll
 * events, and the next advance clears them and tries again. When the client ends, gRPC's side is
 * only half closed and its answer still flows; when gRPC ends, the connection finishes once the
 * remaining bytes are written.
 */
#include "agent/server/relay_connection.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "agent/base/log.h"

namespace kragent {

using base::UniqueFd;

namespace {

// TLS may have to write before it can read and the other way round, so the event follows from
// OpenSSL's error, not from the call that was tried.
short waitFor(int sslError) { return sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN; }

bool wouldBlock(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

std::string handshakeError(int sslError) {
    unsigned long code = ERR_peek_error();
    if (sslError == SSL_ERROR_SSL && code != 0) {
        const char* reason = ERR_reason_error_string(code);
        return reason ? reason : "a TLS protocol error";
    }
    return std::string();  // the client closed or reset the connection
}

}  // namespace

char* RelayConnection::Buffer::space() {
    if (!data_) data_.reset(new char[kSize]);
    return data_.get() + end_;
}

void RelayConnection::Buffer::consumed(size_t count) {
    begin_ += count;
    // Room is counted from end_, so bytes taken from the front give none back until the buffer
    // drains: with 65536 bytes read and 1000 sent, room() is still 0. Once drained, the memory is
    // freed too, so an idle connection holds no buffers.
    if (begin_ == end_) {
        begin_ = end_ = 0;
        data_.reset();
    }
}

RelayConnection::RelayConnection(UniqueFd tcp, SslSession ssl, RelayPeer peer, std::string relayPath)
    : tcp_(std::move(tcp)), ssl_(std::move(ssl)), peer_(std::move(peer)), relayPath_(std::move(relayPath)) {}

short RelayConnection::tcpInterest() const {
    if (finished_) return 0;
    return handshaking_ ? handshakeWait_ : static_cast<short>(readWait_ | writeWait_);
}

short RelayConnection::relayInterest() const {
    if (finished_ || !relay_.valid()) return 0;
    short events = 0;
    // Asks only for what blocked and could now go on. Polling for input while out_ is full would
    // report the same waiting bytes again and again.
    if (relayReadBlocked_ && !relayDone_ && out_.room() > 0) events |= POLLIN;
    if (relayWriteBlocked_ && !in_.empty()) events |= POLLOUT;
    return events;
}

void RelayConnection::advance(short tcpEvents, short relayEvents) {
    // Any event, an error or hang-up included, is worth one more try of what waited: the try tells.
    if (tcpEvents != 0) handshakeWait_ = readWait_ = writeWait_ = 0;
    if (relayEvents != 0) relayReadBlocked_ = relayWriteBlocked_ = false;
    if (handshaking_) handshake();
    if (handshaking_) return;
    // Runs right after the handshake and until nothing moves, because OpenSSL may hold bytes it
    // already took from the socket, and poll reports nothing for those.
    while (!finished_ && step()) {
    }
}

void RelayConnection::handshake() {
    if (finished_ || handshakeWait_ != 0) return;
    // SSL_get_error also looks at the thread's error queue, so an entry left by another connection
    // would distort the verdict on this call. The same holds for the reads and writes below.
    ERR_clear_error();
    int result = SSL_accept(ssl_.get());
    if (result == 1) {
        handshaking_ = false;
        return;
    }
    int error = SSL_get_error(ssl_.get(), result);
    if (wouldBlock(error)) {
        handshakeWait_ = waitFor(error);
        return;
    }
    handshakeFailure_ = handshakeError(error);
    ERR_clear_error();
    fail();
}

bool RelayConnection::step() {
    bool moved = fromClient();
    if (!finished_ && toClient()) moved = true;
    return moved;
}

bool RelayConnection::fromClient() {
    bool moved = false;
    // With in_ full no read is tried and readWait_ stays 0, so the client is held back until gRPC
    // takes the bytes.
    if (!clientDone_ && readWait_ == 0 && in_.room() > 0) {
        ERR_clear_error();
        int count = SSL_read(ssl_.get(), in_.space(), static_cast<int>(in_.room()));
        if (count > 0) {
            in_.added(static_cast<size_t>(count));
            moved = true;
        } else {
            int error = SSL_get_error(ssl_.get(), count);
            if (wouldBlock(error)) {
                readWait_ = waitFor(error);
            } else if (error == SSL_ERROR_ZERO_RETURN) {
                // Counts as movement although no byte came, so that the loop comes round again to
                // deal with the end.
                clientDone_ = moved = true;
            } else {
                ERR_clear_error();
                fail();
                return false;
            }
        }
    }
    if (!in_.empty() && !relay_.valid() && !openRelay()) {
        fail();
        return false;
    }
    if (!in_.empty() && !relayWriteBlocked_) {
        // Without MSG_NOSIGNAL, a server that closed its end would raise SIGPIPE, which by default
        // kills the process.
        ssize_t count = ::send(relay_.get(), in_.data(), in_.size(), MSG_NOSIGNAL);
        if (count > 0) {
            in_.consumed(static_cast<size_t>(count));
            moved = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            relayWriteBlocked_ = true;
        } else if (errno == EINTR) {
            moved = true;
        } else {
            fail();
            return false;
        }
    }
    if (clientDone_ && in_.empty()) {
        if (!relay_.valid()) {
            // The client left before it sent anything: gRPC never saw it.
            finished_ = true;
            return false;
        }
        // Only the sending half is closed, so gRPC sees the end of the input while toClient goes
        // on reading its answer.
        if (!relayShut_) {
            ::shutdown(relay_.get(), SHUT_WR);
            relayShut_ = true;
        }
    }
    return moved;
}

bool RelayConnection::toClient() {
    if (!relay_.valid()) return false;
    bool moved = false;
    if (!relayDone_ && !relayReadBlocked_ && out_.room() > 0) {
        ssize_t count = ::recv(relay_.get(), out_.space(), out_.room(), 0);
        if (count > 0) {
            out_.added(static_cast<size_t>(count));
            moved = true;
        } else if (count == 0) {
            relayDone_ = moved = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            relayReadBlocked_ = true;
        } else if (errno == EINTR) {
            moved = true;
        } else {
            fail();
            return false;
        }
    }
    if (!out_.empty() && writeWait_ == 0) {
        ERR_clear_error();
        int count = SSL_write(ssl_.get(), out_.data(), static_cast<int>(out_.size()));
        if (count > 0) {
            out_.consumed(static_cast<size_t>(count));
            moved = true;
        } else {
            int error = SSL_get_error(ssl_.get(), count);
            if (!wouldBlock(error)) {
                ERR_clear_error();
                fail();
                return false;
            }
            // By default OpenSSL expects the pending bytes again from the same address. They are:
            // out_ doesn't move its data, and more input is only appended behind them.
            writeWait_ = waitFor(error);
        }
    }
    if (relayDone_ && out_.empty()) {
        // gRPC closed the connection: the client is told in order, then the connection ends.
        ERR_clear_error();
        // One call sends the close notice; the client's own notice is not awaited.
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
        finished_ = true;
        return false;
    }
    return moved;
}

bool RelayConnection::openRelay() {
    sockaddr_un target;
    sockaddr_un own;
    std::string name = relayName(peer_);
    // The path needs room for its ending NUL, the abstract name for its leading one: with the 108
    // bytes of sun_path on Linux, either may have 107.
    if (relayPath_.size() >= sizeof target.sun_path || name.size() + 1 > sizeof own.sun_path) return false;
    std::memset(&target, 0, sizeof target);
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path, relayPath_.c_str(), relayPath_.size() + 1);
    std::memset(&own, 0, sizeof own);
    own.sun_family = AF_UNIX;
    std::memcpy(own.sun_path + 1, name.data(), name.size());  // abstract: a leading NUL
    UniqueFd relay(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // The length decides where an abstract name ends. Passing the whole structure's size would
    // make the zero bytes behind the name part of it.
    socklen_t ownLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // A non-blocking connect on a Unix socket succeeds or fails at once. A full backlog is a
    // failure too, and the caller then ends the connection.
    if (!relay.valid() || ::bind(relay.get(), reinterpret_cast<sockaddr*>(&own), ownLength) != 0 ||
        ::connect(relay.get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        return false;
    }
    // The socket is found by its path at every connection: whatever was put there since the start must not
    // receive a client's login. Only this process's own server is relayed to.
    struct ucred server = {};
    socklen_t serverLength = sizeof server;
    if (::getsockopt(relay.get(), SOL_SOCKET, SO_PEERCRED, &server, &serverLength) != 0 ||
        server.pid != ::getpid()) {
        logLine("refusing to relay a client to " + relayPath_ + ": it is served by process " +
                std::to_string(server.pid) + " of user " + std::to_string(server.uid) +
                ", not by this agent");
        return false;
    }
    // Stored only after the check, so a valid relay_ means that the server behind it was verified.
    relay_ = std::move(relay);
    return true;
}

}  // namespace kragent
