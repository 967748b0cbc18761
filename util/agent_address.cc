/*
 * Decides by syntax alone, without any name lookup, whether a text can name an agent's host, and
 * joins such an address with a port. inet_pton judges the IP forms, and a character check judges
 * host names.
 */
#include "util/agent_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

bool isHostNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool isHostName(const std::string& text) {
    if (text.empty() || text.front() == '-' || text.front() == '.') return false;
    for (char c : text) {
        if (!isHostNameChar(c)) return false;
    }
    return true;
}

}  // namespace

// inet_pton reads up to the first NUL: the text must have none, or "::1\0junk" would pass for an address.
bool isIpv6Address(const std::string& text) {
    in6_addr buffer;
    return text.find('\0') == std::string::npos && ::inet_pton(AF_INET6, text.c_str(), &buffer) == 1;
}

bool isIpAddress(const std::string& text) {
    in_addr buffer;
    return (text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), &buffer) == 1) ||
           isIpv6Address(text);
}

// "db1:7431" fails both tests, as ':' is no host name character.
bool isAgentAddress(const std::string& text) { return isIpAddress(text) || isHostName(text); }

// An address already in brackets is not IPv6 to inet_pton, so it gets no second pair.
std::string hostPort(const std::string& address, int port) {
    std::string host = isIpv6Address(address) ? "[" + address + "]" : address;
    return host + ":" + std::to_string(port);
}
