#ifndef AGENT_SERVER_RELAY_CONNECTION_H_
#define AGENT_SERVER_RELAY_CONNECTION_H_

#include <memory>
#include <string>

#include "agent/core/relay_peer.h"
#include "agent/server/tls_acceptor.h"
#include "base/unique_fd.h"

namespace kragent {

// One client's TCP connection: its TLS handshake, then the relay of its bytes, decrypted, to the gRPC
// server's Unix socket and back. Never blocks: the owner polls the two descriptors for the events asked for
// and calls advance with what came. The socket to gRPC is opened when the client's first bytes come, bound
// to the relay name of `peer` (see relay_peer.h). An end of either side ends the other in order: what was
// read is delivered first. The TCP gate's thread only.
class RelayConnection {
public:
    RelayConnection(base::UniqueFd tcp, SslSession ssl, RelayPeer peer, std::string relayPath);
    RelayConnection(const RelayConnection&) = delete;
    RelayConnection& operator=(const RelayConnection&) = delete;

    // Goes as far as it can without blocking, after poll reported these events (0 when none).
    void advance(short tcpEvents, short relayEvents);

    // What to poll for; -1 as the descriptor when nothing.
    int tcpFd() const { return tcpInterest() ? tcp_.get() : -1; }
    short tcpInterest() const;
    int relayFd() const { return relayInterest() ? relay_.get() : -1; }
    short relayInterest() const;

    bool handshaking() const { return handshaking_; }
    bool finished() const { return finished_; }
    // Why the handshake failed, when the connection finished during it; empty when the client just left.
    const std::string& handshakeFailure() const { return handshakeFailure_; }
    const RelayPeer& peer() const { return peer_; }

private:
    // Bytes on their way from one side to the other, held only while there are some.
    class Buffer {
    public:
        size_t room() const { return kSize - end_; }
        char* space();
        void added(size_t count) { end_ += count; }
        bool empty() const { return begin_ == end_; }
        const char* data() const { return data_.get() + begin_; }
        size_t size() const { return end_ - begin_; }
        void consumed(size_t count);

    private:
        static constexpr size_t kSize = 64 * 1024;
        std::unique_ptr<char[]> data_;
        size_t begin_ = 0;
        size_t end_ = 0;
    };

    void handshake();
    // One round of moving bytes each way; false when nothing moved (or the connection finished).
    bool step();
    bool fromClient();
    bool toClient();
    bool openRelay();
    void fail() { finished_ = true; }

    base::UniqueFd tcp_;
    SslSession ssl_;
    const RelayPeer peer_;
    const std::string relayPath_;
    base::UniqueFd relay_;
    Buffer in_;   // from the client, to gRPC
    Buffer out_;  // from gRPC, to the client
    bool handshaking_ = true;
    bool finished_ = false;
    std::string handshakeFailure_;
    // The event on the TCP socket that OpenSSL waits for before the handshake, a read or a write can go on;
    // 0 when it may be tried now.
    short handshakeWait_ = 0;
    short readWait_ = 0;
    short writeWait_ = 0;
    bool relayReadBlocked_ = false;
    bool relayWriteBlocked_ = false;
    bool clientDone_ = false;  // the client sent its last byte
    bool relayShut_ = false;   // gRPC was told so
    bool relayDone_ = false;   // gRPC sent its last byte
};

}  // namespace kragent

#endif  // AGENT_SERVER_RELAY_CONNECTION_H_
