#ifndef AGENT_GROUP_PEER_CHANNEL_H_
#define AGENT_GROUP_PEER_CHANNEL_H_

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <memory>
#include <string>

#include "agent/node/tls_identity.h"

namespace kragent {

// A channel to another node's agent over TLS with the peer verified: against the CA of this node's identity
// when node.conf names one (the peer's certificate must then name the address), else against the
// fingerprint the peer is expected to present. Without an expectation the peer's present certificate is
// taken. Makes a short handshake of its own within timeout to learn the certificate, whose fingerprint
// goes to fingerprint (empty with a CA); false with a short reason ("connection refused", "it presents
// another identity ...") in reason. Any thread.
bool openPeerChannel(const std::string& address, const std::string& expectedFingerprint,
                     const TlsIdentity& own, grpc::ChannelArguments args, std::chrono::milliseconds timeout,
                     std::shared_ptr<grpc::Channel>* channel, std::string* fingerprint, std::string* reason);

}  // namespace kragent

#endif  // AGENT_GROUP_PEER_CHANNEL_H_
