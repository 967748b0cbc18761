/*
 * Creates a node's self-signed TLS identity, examines certificates, and builds channel credentials
 * that trust a single one. A caller can fetch a server's certificate unverified, judge it by
 * fingerprint or CA signature, then turn the same PEM text into pinned credentials. Nothing is
 * kept between calls: the link is the fixed node name, written into each certificate made here and
 * later demanded by the channel.
 */
#include "proto/node_tls.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A node certificate outlives any node: its identity is the fingerprint, never a date.
constexpr long kValiditySeconds = 100L * 365 * 24 * 3600;

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using SslContext = std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;
using AddressList = std::unique_ptr<addrinfo, Freer<addrinfo, freeaddrinfo>>;

std::string bioText(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, size > 0 ? static_cast<size_t>(size) : 0);
}

bool addSubjectAltName(X509* cert) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    std::string value = std::string("DNS:") + kNodeCertificateName;
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, value.c_str());
    if (extension == nullptr) return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
    // worked.
    bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

std::string certificatePem(X509* cert) {
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return std::string();
    return bioText(out.get());
}

// Owns one descriptor, -1 meaning none. It can't be copied, since two owners would close the same
// number twice.
class Socket {
public:
    Socket() = default;
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Connects within the timeout; on failure errno tells why (ETIMEDOUT when the time ran out).
bool connectWithin(const addrinfo& address, std::chrono::milliseconds timeout, Socket& socket) {
    // Closes the descriptor of the address tried before, so one Socket serves a whole list of
    // attempts.
    socket.reset(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
    if (socket.fd() < 0) return false;
    int flags = fcntl(socket.fd(), F_GETFL);
    fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
    if (connect(socket.fd(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return false;
        pollfd waiting{socket.fd(), POLLOUT, 0};
        int ready = poll(&waiting, 1, static_cast<int>(timeout.count()));
        if (ready == 0) errno = ETIMEDOUT;
        if (ready <= 0) return false;
        // Writable only means the attempt has finished, not that it worked; SO_ERROR holds the
        // outcome, such as ECONNREFUSED, which goes to the caller in errno.
        int error = 0;
        socklen_t size = sizeof(error);
        getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) {
            errno = error;
            return false;
        }
    }
    // Back to blocking mode, so that SSL_connect can run as one plain call. Its waits are then
    // bounded by the two socket timeouts below, each covering a single read or write rather than
    // the whole handshake: 2500 ms becomes 2 s and 500000 us.
    fcntl(socket.fd(), F_SETFL, flags);
    timeval limit{static_cast<time_t>(timeout.count() / 1000),
                  static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    return true;
}

std::string systemReason(int error) {
    if (error == ETIMEDOUT || error == EAGAIN) return "timed out";
    std::string reason = std::strerror(error);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

}  // namespace

bool makeNodeIdentity(std::string* keyPem, std::string* certPem, std::string* error) {
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert) {
        *error = "can't make a key pair";
        return false;
    }
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
    bool made = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr;
    BN_free(number);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // Version 2 is the encoding of X.509 v3, which extensions need. Issuer and subject are one
    // name because the certificate signs itself, and its validity starts an hour back so that a
    // peer whose clock runs somewhat behind still accepts it. X509_sign comes last: a change to
    // the signed fields after it would invalidate the signature.
    made = made && X509_set_version(cert.get(), 2) == 1 &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(kNodeCertificateName), -1, -1,
                                      0) == 1 &&
           X509_set_issuer_name(cert.get(), name) == 1 &&
           X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
           X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) != nullptr &&
           X509_set_pubkey(cert.get(), key.get()) == 1 && addSubjectAltName(cert.get()) &&
           X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    Bio keyOut(BIO_new(BIO_s_mem()));
    made = made && keyOut &&
           PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (!made) {
        *error = "can't make a certificate";
        return false;
    }
    *keyPem = bioText(keyOut.get());
    *certPem = certificatePem(cert.get());
    return !certPem->empty();
}

std::string certificateFingerprint(const std::string& certPem) {
    Bio in(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
    Cert cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Hashes the decoded certificate, so the line breaks of the PEM text do not matter. The 32
    // bytes give 64 digits; 0x0a is written as "0a", keeping its leading zero.
    if (!cert || X509_digest(cert.get(), EVP_sha256(), digest, &size) != 1) return std::string();
    std::string text = "SHA256:";
    char hex[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
        text += hex;
    }
    return text;
}

bool certificateSignedBy(const std::string& certPem, const std::string& caPem) {
    Bio certIn(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
    Bio caIn(BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size())));
    Cert cert(certIn ? PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr) : nullptr);
    Cert ca(caIn ? PEM_read_bio_X509(caIn.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert || !ca) return false;
    EVP_PKEY* key = X509_get0_pubkey(ca.get());
    // The first check compares the certificates' fields, such as issuer against subject, without
    // verifying the signature; the second proves that the CA's key made it. The key is borrowed
    // from ca and not freed here.
    return key != nullptr && X509_check_issued(ca.get(), cert.get()) == X509_V_OK &&
           X509_verify(cert.get(), key) == 1;
}

bool fetchPeerCertificate(const std::string& host, int port, std::chrono::milliseconds timeout,
                          std::string* certPem, std::string* error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        *error = "unknown host";
        return false;
    }
    AddressList addresses(found);
    Socket socket;
    const addrinfo* address = addresses.get();
    int lastError = 0;
    for (; address != nullptr; address = address->ai_next) {
        if (connectWithin(*address, timeout, socket)) break;
        // Saved at once, since closing the old socket on the next round may change errno. With
        // several addresses the reported reason is that of the last one, and each gets the full
        // timeout anew.
        lastError = errno;
    }
    if (address == nullptr) {
        *error = systemReason(lastError);
        return false;
    }
    // A client context verifies no peer by default, so the handshake also completes with a
    // self-signed certificate.
    SslContext context(SSL_CTX_new(TLS_client_method()));
    Ssl ssl(context ? SSL_new(context.get()) : nullptr);
    if (!ssl) {
        *error = "can't start TLS";
        return false;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // The agents' server speaks HTTP/2 only and may refuse a handshake that does not offer it.
    static const unsigned char kAlpn[] = {2, 'h', '2'};
    SSL_set_alpn_protos(ssl.get(), kAlpn, sizeof(kAlpn));
    SSL_set_fd(ssl.get(), socket.fd());
    // Cleared so that a timeout left over from an earlier address is not taken for one of the
    // handshake.
    errno = 0;
    if (SSL_connect(ssl.get()) != 1) {
        *error = errno == EAGAIN || errno == ETIMEDOUT ? "timed out" : "no TLS handshake";
        return false;
    }
    Cert peer(SSL_get1_peer_certificate(ssl.get()));
    SSL_shutdown(ssl.get());
    *certPem = peer ? certificatePem(peer.get()) : std::string();
    if (certPem->empty()) {
        *error = "no certificate";
        return false;
    }
    return true;
}

std::shared_ptr<grpc::ChannelCredentials> pinnedCredentials(const std::string& certPem,
                                                            grpc::ChannelArguments& args) {
    // The certificate names the node, not its address, so without this override the channel would
    // refuse it. The same args must therefore go into the channel along with the returned
    // credentials.
    args.SetSslTargetNameOverride(kNodeCertificateName);
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = certPem;
    return grpc::SslCredentials(options);
}
