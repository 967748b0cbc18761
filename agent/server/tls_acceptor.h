#ifndef AGENT_SERVER_TLS_ACCEPTOR_H_
#define AGENT_SERVER_TLS_ACCEPTOR_H_

#include <openssl/ssl.h>

#include <memory>

#include "agent/node/tls_identity.h"
#include "base/status.h"

namespace kragent {

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslSession = std::unique_ptr<SSL, SslFree>;

// The server side of TLS on the agent's TCP connections, presenting the node's identity: TLS 1.2 or later
// with forward-secret AEAD suites only, and HTTP/2 chosen by ALPN as gRPC's clients require. Immutable once
// made; sessions may be made on any thread.
class TlsAcceptor {
public:
    static base::Status make(const TlsIdentity& identity, std::unique_ptr<TlsAcceptor>* acceptor);
    ~TlsAcceptor();
    TlsAcceptor(const TlsAcceptor&) = delete;
    TlsAcceptor& operator=(const TlsAcceptor&) = delete;

    // A server session on the connected, non-blocking socket; null when OpenSSL can't make one.
    SslSession session(int fd) const;

private:
    explicit TlsAcceptor(SSL_CTX* context) : context_(context) {}

    SSL_CTX* const context_;
};

}  // namespace kragent

#endif  // AGENT_SERVER_TLS_ACCEPTOR_H_
