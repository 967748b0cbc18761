#ifndef PROTO_NODE_TLS_H_
#define PROTO_NODE_TLS_H_

#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <memory>
#include <string>

// TLS between tools and agents and between agents: a node's identity is its certificate. A node's own
// certificate is self-signed and pinned by its fingerprint, as SSH pins host keys; a node may instead carry a
// certificate from an administrator's CA. Shared by the client library and agents reaching each other; any
// thread.

// The name every self-made node certificate carries (subject alternative name): the channel checks the
// pinned certificate under this name, whatever address reached the node.
constexpr char kNodeCertificateName[] = "kragent";

// A new ECDSA P-256 key and a self-signed certificate for it, both PEM; false with a reason in error.
bool makeNodeIdentity(std::string* keyPem, std::string* certPem, std::string* error);

// The SHA-256 fingerprint of a PEM certificate's DER bytes: "SHA256:" and 64 lower-case hex digits; empty
// when the text is no certificate.
std::string certificateFingerprint(const std::string& certPem);

// Whether the CA certificate (PEM) signed the certificate (PEM), directly; names and dates are the TLS
// handshake's to check.
bool certificateSignedBy(const std::string& certPem, const std::string& caPem);

// The certificate a TLS server at host:port presents, fetched with a handshake of its own that verifies
// nothing: the caller decides whether to trust it. False with a short reason ("connection refused", "timed
// out", "no TLS") in error.
bool fetchPeerCertificate(const std::string& host, int port, std::chrono::milliseconds timeout,
                          std::string* certPem, std::string* error);

// Channel credentials that accept only a server presenting the pinned (self-signed) certificate; sets on args
// the name the channel checks it under.
std::shared_ptr<grpc::ChannelCredentials> pinnedCredentials(const std::string& certPem,
                                                            grpc::ChannelArguments& args);

#endif  // PROTO_NODE_TLS_H_
