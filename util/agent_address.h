#ifndef UTIL_AGENT_ADDRESS_H_
#define UTIL_AGENT_ADDRESS_H_

#include <string>

// An IP address: IPv4 in dotted form or IPv6 without brackets.
bool isIpAddress(const std::string& text);
bool isIpv6Address(const std::string& text);

// Text that can name an agent's host: an IP address, or a host name of letters, digits, '.', '-' and '_'
// that does not begin with '-' or '.'. A port, a scheme or a URL is never part of it.
bool isAgentAddress(const std::string& text);

// "HOST:PORT" for an agent address, an IPv6 address in brackets ("[::1]:7431").
std::string hostPort(const std::string& address, int port);

#endif  // UTIL_AGENT_ADDRESS_H_
