#ifndef KRL_ENDPOINT_H_
#define KRL_ENDPOINT_H_

#include <string>

#include "krl/krl_connection_info.h"

// Where the library reaches one agent: the local agent over its Unix socket, any other over TCP.
struct Endpoint {
    bool local = false;
    // The gRPC channel target: "unix:PATH", or "dns:///HOST:PORT" with an IPv6 host in brackets; the explicit
    // scheme keeps a host name such as "unix" from being read as one.
    std::string target;
    // The Unix socket of the local agent; empty for a remote one.
    std::string socketPath;
    // How messages name the endpoint: the socket path or the address as given.
    std::string displayName;
    // A remote agent's host (an IPv6 address without brackets) and port.
    std::string host;
    int port = 0;
};

// The local agent's socket: RUNTIME_DIR/krlnpipe.sock, /run/kragent/krlnpipe.sock when runtimeDir is null or
// empty.
std::string localSocketPath(const char* runtimeDir);

// Maps connection information to an endpoint; runtimeDir is the value of KRL_RUNTIME_DIR (or null) and
// port the agents' TCP port. False, with a short reason in error, when the address cannot name an agent:
// it must be a host name or an IP address (an IPv6 one optionally in brackets), never a channel URI.
bool resolveEndpoint(const KRLConnectionInfo& info, const char* runtimeDir, int port, Endpoint& endpoint,
                     std::string& error);

// Whether something accepts connections on the Unix socket at path right now.
bool unixSocketAccepts(const std::string& path);

#endif  // KRL_ENDPOINT_H_
