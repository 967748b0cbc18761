/*
 * Sets up TLS for the server side: make() builds one OpenSSL context from the node's certificate
 * chain and key, and session() then creates a session from it for each accepted socket. Protocol
 * versions, ciphers, the HTTP/2 choice and buffer handling are all fixed in the context, so the
 * sessions share them. OpenSSL's error queue belongs to the thread, so failures here are read out
 * or cleared before they can be mistaken for those of a later call.
 */
#include "agent/server/tls_acceptor.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

// ALPN's wire format: each name follows a byte with its length, here 2.
constexpr unsigned char kHttp2[] = {2, 'h', '2'};
// What gRPC's own servers offer for TLS 1.2; TLS 1.3 keeps OpenSSL's suites, all of them AEAD.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// These let unique_ptr free OpenSSL's objects on every return path.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// Called by OpenSSL when a client offers ALPN protocols. Without h2 among them the handshake ends
// with a fatal alert, as the server behind the relay speaks gRPC, which runs on HTTP/2.
int selectHttp2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
                unsigned int offeredLength, void*) {
    // On a match this points into kHttp2, which is static and so outlives the callback. Without a
    // match OpenSSL still sets it, hence the check of the return value.
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, kHttp2, sizeof kHttp2, offered, offeredLength) !=
        OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_ALERT_FATAL;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

std::string openSslError() {
    // Takes the oldest error, usually the nearest to the cause, and discards the rest.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The certificate chain (the node's certificate first) and the key into the context.
bool useIdentity(SSL_CTX* context, const TlsIdentity& identity) {
    // The BIO reads the string in place, so `identity` must stay unchanged while it is in use.
    std::unique_ptr<BIO, BioFree> chain(
        BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size())));
    std::unique_ptr<X509, CertificateFree> certificate(
        PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr));
    // The context takes its own reference to the certificate. It must be set before the rest of
    // the chain, which OpenSSL attaches to the current certificate.
    if (!certificate || SSL_CTX_use_certificate(context, certificate.get()) != 1) return false;
    while (X509* next = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)) {
        // On success the context owns `next`; only a refused certificate is freed here.
        if (SSL_CTX_add0_chain_cert(context, next) != 1) {
            X509_free(next);
            return false;
        }
    }
    ERR_clear_error();  // the end of the chain reads as an error
    std::unique_ptr<BIO, BioFree> keyText(
        BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size())));
    std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
    // The last call makes sure that the key belongs to the certificate, so a mismatched pair fails
    // at start and not in each handshake.
    return key && SSL_CTX_use_PrivateKey(context, key.get()) == 1 && SSL_CTX_check_private_key(context) == 1;
}

}  // namespace

Status TlsAcceptor::make(const TlsIdentity& identity, std::unique_ptr<TlsAcceptor>* acceptor) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) return Status::error(ErrorCode::kFailed, "can't set up TLS: " + openSslError());
    // From here `made` owns the context, so the error return below frees it.
    std::unique_ptr<TlsAcceptor> made(new TlsAcceptor(context));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Renegotiation only costs the server; a client that drops without close_notify is an ordinary close.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                     SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // For non-blocking sockets: a write may end after part of the data, and its retry may pass the
    // same bytes from another address. Idle connections give their buffers back, which counts with
    // many clients.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
    // No server-side session cache: a flood of handshakes must not grow the agent's memory.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_alpn_select_cb(context, selectHttp2, nullptr);
    if (SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1 || !useIdentity(context, identity)) {
        return Status::error(ErrorCode::kFailed,
                             "can't set up TLS with the node's identity: " + openSslError());
    }
    *acceptor = std::move(made);
    return Status();
}

// Each session holds its own reference, so OpenSSL frees the context only after the last of them.
TlsAcceptor::~TlsAcceptor() { SSL_CTX_free(context_); }

// Returns an empty session on failure, which the caller must test for. SSL_set_fd leaves the
// descriptor with its owner: freeing the session doesn't close it.
SslSession TlsAcceptor::session(int fd) const {
    SslSession ssl(SSL_new(context_));
    if (ssl && SSL_set_fd(ssl.get(), fd) != 1) ssl.reset();
    if (!ssl) ERR_clear_error();
    return ssl;
}

}  // namespace kragent
