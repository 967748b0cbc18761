/*
 * Carries a client's identity through a socket name. relayName() writes
 * "kragent/PID/CONNECTION/HOST/PORT" with the connection in hex, and parseRelayPeer() reads it
 * back from gRPC's peer text, so the two must change together.
 */
#include "agent/core/relay_peer.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kragent {
namespace {

constexpr char kAbstractScheme[] = "unix-abstract:";
constexpr char kPrefix[] = "kragent/";

// gRPC percent-encodes the abstract name in the peer text.
std::string percentDecoded(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        // "%2F" becomes "/"; a '%' without two hex digits after it is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

bool parseNumber(const std::string& text, int base, uint64_t* value) {
    // Sixteen hex digits just fill 64 bits, so the conversion can't overflow.
    if (text.empty() || text.size() > 16) return false;
    char* end = nullptr;
    *value = std::strtoull(text.c_str(), &end, base);
    // strtoull would also take leading blanks or a sign, so the first character must be a digit;
    // the end test refuses trailing text.
    return end == text.c_str() + text.size() && isxdigit(static_cast<unsigned char>(text[0]));
}

}  // namespace

std::string relayName(const RelayPeer& peer) {
    // Room for sixteen hex digits and the NUL.
    char connection[17];
    std::snprintf(connection, sizeof connection, "%llx", static_cast<unsigned long long>(peer.connection));
    return kPrefix + std::to_string(::getpid()) + "/" + connection + "/" + peer.host + "/" +
           std::to_string(peer.port);
}

bool parseRelayPeer(const std::string& peerText, RelayPeer* peer) {
    if (peerText.compare(0, sizeof kAbstractScheme - 1, kAbstractScheme) != 0) return false;
    std::string name = percentDecoded(peerText.substr(sizeof kAbstractScheme - 1));
    // The slash after the PID keeps process 12 from matching a name of process 123.
    std::string own = kPrefix + std::to_string(::getpid()) + "/";
    if (name.compare(0, own.size(), own) != 0) return false;
    size_t connectionEnd = name.find('/', own.size());
    size_t hostEnd = name.rfind('/');
    // In "kragent/7/1f/HOST/4000" the two slashes enclose HOST; an empty host or a missing slash
    // is refused.
    if (connectionEnd == std::string::npos || hostEnd <= connectionEnd + 1) return false;
    uint64_t connection = 0;
    uint64_t port = 0;
    if (!parseNumber(name.substr(own.size(), connectionEnd - own.size()), 16, &connection) ||
        !parseNumber(name.substr(hostEnd + 1), 10, &port) || port > 65535) {
        return false;
    }
    // Filled only once every part has parsed, so a false return leaves *peer unchanged.
    peer->connection = connection;
    peer->host = name.substr(connectionEnd + 1, hostEnd - connectionEnd - 1);
    peer->port = static_cast<int>(port);
    return true;
}

std::string tcpPeerText(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "ipv6:[" + host + "]:" : "ipv4:" + host + ":") + std::to_string(port);
}

}  // namespace kragent
