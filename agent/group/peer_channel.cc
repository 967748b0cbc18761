/*
 * Opens a gRPC channel to another node's agent in one of two ways. With a CA, the channel trusts
 * only certificates that chain to it; without one, the peer's certificate is fetched first and the
 * channel is pinned to it, with the fingerprint returned for the caller to judge.
 */
#include "agent/group/peer_channel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "agent/group/tcp_target.h"
#include "proto/node_tls.h"
#include "proto/transport.h"

namespace kragent {

bool openPeerChannel(const std::string& address, const std::string& expectedFingerprint,
                     const TlsIdentity& own, grpc::ChannelArguments args, std::chrono::milliseconds timeout,
                     std::shared_ptr<grpc::Channel>* channel, std::string* fingerprint, std::string* reason) {
    fingerprint->clear();
    if (!own.caPem.empty()) {
        grpc::SslCredentialsOptions options;
        options.pem_root_certs = own.caPem;
        *channel = grpc::CreateCustomChannel(tcpTarget(address), grpc::SslCredentials(options), args);
        // Nothing has been contacted yet: gRPC connects lazily, so an unreachable peer shows up at
        // the first call.
        return true;
    }
    // An IPv6 address may come in brackets, which the certificate fetch goes without: "[::1]"
    // becomes "::1".
    bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
    std::string host = bracketed ? address.substr(1, address.size() - 2) : address;
    std::string certificate;
    if (!fetchPeerCertificate(host, kAgentPort, timeout, &certificate, reason)) return false;
    *fingerprint = certificateFingerprint(certificate);
    // An empty expected fingerprint accepts any certificate, and the caller must then establish
    // the peer's identity itself.
    if (!expectedFingerprint.empty() && *fingerprint != expectedFingerprint) {
        *reason = "it presents another identity (" + *fingerprint + ", not " + expectedFingerprint + ")";
        return false;
    }
    std::shared_ptr<grpc::ChannelCredentials> credentials = pinnedCredentials(certificate, args);
    *channel = grpc::CreateCustomChannel(tcpTarget(address), credentials, args);
    return true;
}

}  // namespace kragent
