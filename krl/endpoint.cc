/*
 * Works out where an agent is reached, without connecting, and separately probes whether a Unix
 * socket answers.
 */
#include "krl/endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "proto/transport.h"
#include "util/agent_address.h"

std::string localSocketPath(const char* runtimeDir) {
    std::string dir = runtimeDir != nullptr && *runtimeDir != '\0' ? runtimeDir : kDefaultRuntimeDir;
    // Both "/tmp/a" and "/tmp/a/" thus give one slash before the socket name.
    if (dir.back() != '/') dir += '/';
    return dir + kLocalSocketName;
}

bool resolveEndpoint(const KRLConnectionInfo& info, const char* runtimeDir, int port, Endpoint& endpoint,
                     std::string& error) {
    const std::string& address = info.getAddress();
    // Clears what an earlier call left, so a failure leaves only displayName set.
    endpoint = Endpoint();
    if (address == kKRLLocalAddress) {
        endpoint.local = true;
        endpoint.socketPath = localSocketPath(runtimeDir);
        endpoint.target = "unix:" + endpoint.socketPath;
        endpoint.displayName = endpoint.socketPath;
        return true;
    }
    endpoint.displayName = address;
    // "[::1]" becomes the host "::1"; "[]" is too short to count as bracketed and is checked as it
    // stands.
    bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
    std::string host = bracketed ? address.substr(1, address.size() - 2) : address;
    // Only an IPv6 address comes in brackets.
    if (bracketed ? isIpv6Address(host) : isAgentAddress(host)) {
        endpoint.target = "dns:///" + hostPort(host, port);
        endpoint.host = host;
        endpoint.port = port;
        return true;
    }
    error = "invalid address";
    return false;
}

// Connects and hangs up at once, as a socket file may remain with nobody listening. A path too
// long for sun_path counts as not accepting.
bool unixSocketAccepts(const std::string& path) {
    sockaddr_un peer{};
    if (path.size() >= sizeof(peer.sun_path)) return false;
    peer.sun_family = AF_UNIX;
    std::memcpy(peer.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
    close(fd);
    return accepted;
}
