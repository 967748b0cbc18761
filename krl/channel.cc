/*
 * Opens gRPC channels to agents and settles who the peer is before handing one out. For the local
 * agent it connects the Unix socket itself, checks the user behind it and gives the connected
 * descriptor to gRPC. For a remote one it first fetches the certificate in a separate handshake,
 * accepts it by a CA or by a recorded fingerprint, and then creates a TLS channel bound to that
 * decision. The caller's channel is assigned only on success.
 */
#include "krl/channel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "krl/known_nodes.h"
#include "proto/keepalive.h"
#include "proto/node_tls.h"
#include "proto/transport.h"

namespace {

grpc::ChannelArguments channelArguments() {
    grpc::ChannelArguments args;
    setClientKeepalive(args);
    // A connection of this channel's own, closed with it by finalize, never shared with another access point.
    args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    // Without this gRPC's default limit of 4 MB for a received message would apply.
    args.SetMaxReceiveMessageSize(kMaxReplyEventSize);
    return args;
}

}  // namespace

CallOutcome makeLocalAgentChannel(const Endpoint& endpoint, std::shared_ptr<grpc::Channel>* channel) {
    const std::string& path = endpoint.socketPath;
    sockaddr_un address{};
    // The path needs room for its closing zero byte: with the 108 bytes sun_path has on Linux, 107
    // characters fit and 108 are refused.
    if (path.size() >= sizeof(address.sun_path)) {
        return CallOutcome::error(KRL_ERR_UNREACHABLE, "the socket path is too long: " + path);
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Taken before close(), which may change errno.
        std::string reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return CallOutcome::error(KRL_ERR_UNREACHABLE, "failed to connect to " + path + ": " + reason);
    }
    // Whoever serves the socket gets the logins and passwords this tool passes on: only an agent of root or
    // of this tool's own user may.
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so the peer can't choose what they say.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        ::close(fd);
        return CallOutcome::error(KRL_ERR_FAILED, "can't tell who serves " + path);
    }
    // For a tool running as user 1000, a server of user 0 or 1000 passes and one of user 1001 is
    // refused. The effective user counts, not the real one.
    if (peer.uid != 0 && peer.uid != ::geteuid()) {
        ::close(fd);
        return CallOutcome::error(KRL_ERR_FAILED, path + " is served by user " + std::to_string(peer.uid) +
                                                      ", not by root or this user: refusing to use it");
    }
    *channel = grpc::CreateCustomInsecureChannelFromFd(endpoint.target, fd, channelArguments());
    // The descriptor now belongs to the channel, so it isn't closed here. gRPC has no address to
    // dial again for such a channel; after a lost connection a new one has to be made.
    return CallOutcome::success();
}

CallOutcome makeRemoteAgentChannel(const Endpoint& endpoint, std::chrono::milliseconds timeout,
                                   std::shared_ptr<grpc::Channel>* channel) {
    const std::string& address = endpoint.displayName;
    std::string certificate;
    std::string error;
    // timeout bounds this first handshake only; it isn't passed to the channel.
    if (!fetchPeerCertificate(endpoint.host, endpoint.port, timeout, &certificate, &error)) {
        return CallOutcome::error(KRL_ERR_UNREACHABLE, "failed to connect to " + address + ": " + error);
    }
    std::string fingerprint = certificateFingerprint(certificate);
    KnownNodes known = KnownNodes::user();
    // With nowhere to look up or record an identity, the connection is refused rather than made
    // unchecked.
    if (known.path().empty()) {
        return CallOutcome::error(KRL_ERR_FAILED, "can't check the identity of node " + address +
                                                      ": neither KRL_KNOWN_NODES nor HOME is set");
    }
    std::string caFile = known.caFile();
    // A CA takes the place of fingerprints: this branch always returns, so no recorded one is
    // looked up and none is added.
    if (!caFile.empty()) {
        // The channel's handshake checks the node's certificate against the CA, under the address's name.
        std::ifstream file(caFile);
        std::ostringstream ca;
        ca << file.rdbuf();
        // A file that can't be opened fails the first test, an empty one the second. Empty text
        // must not get through to pem_root_certs, where gRPC would take it as a request for its
        // default roots.
        if (!file || ca.str().empty()) {
            return CallOutcome::error(KRL_ERR_FAILED, "can't read the CA certificate " + caFile + " that " +
                                                          known.path() + " names");
        }
        // Checked ahead of the channel's handshake so that the message can name the certificate
        // and the CA.
        if (!certificateSignedBy(certificate, ca.str())) {
            return CallOutcome::error(KRL_ERR_FAILED, "node " + address + " presents a certificate (" +
                                                          fingerprint + ") that the CA " + caFile +
                                                          " named in " + known.path() + " did not sign");
        }
        grpc::SslCredentialsOptions options;
        options.pem_root_certs = ca.str();
        *channel =
            grpc::CreateCustomChannel(endpoint.target, grpc::SslCredentials(options), channelArguments());
        return CallOutcome::success();
    }
    std::string pinned = known.find(address);
    // Strictness matters only for an address with no record yet; a recorded one goes on to the
    // comparison below. This has to precede add(), which would otherwise record the unknown node.
    if (pinned.empty() && known.strict(std::getenv(kStrictNodesVariable))) {
        return CallOutcome::error(KRL_ERR_FAILED, "node " + address + " is not in " + known.path() +
                                                      " (it presents " + fingerprint +
                                                      "); strict checking is on: once you have checked that "
                                                      "fingerprint, add the line \"" +
                                                      address + " " + fingerprint + "\" there");
    }
    if (pinned.empty()) {
        // A first contact that can't be recorded fails, since the next connection would have
        // nothing to compare with.
        if (!known.add(address, fingerprint, &error)) {
            return CallOutcome::error(KRL_ERR_FAILED, "can't record the identity of node " + address +
                                                          " in " + known.path() + ": " + error);
        }
    } else if (pinned != fingerprint) {
        // The old record is left alone: only the user's edit lets the new identity in.
        return CallOutcome::error(KRL_ERR_FAILED, "the identity of node " + address +
                                                      " has changed (it now presents " + fingerprint +
                                                      "); if the change is expected, delete the line of " +
                                                      address + " in " + known.path());
    }
    // The channel's own handshake checks the certificate again: a node swapped in after the one above is
    // refused.
    grpc::ChannelArguments args = channelArguments();
    // The same args go to pinnedCredentials and then to the channel, so keep this order.
    std::shared_ptr<grpc::ChannelCredentials> credentials = pinnedCredentials(certificate, args);
    *channel = grpc::CreateCustomChannel(endpoint.target, credentials, args);
    return CallOutcome::success();
}
