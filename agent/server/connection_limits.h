#ifndef AGENT_SERVER_CONNECTION_LIMITS_H_
#define AGENT_SERVER_CONNECTION_LIMITS_H_

#include <string>
#include <unordered_map>

namespace kragent {

// How many TCP connections the agent holds open at once, in all and from one address, so that no client can
// take every descriptor it has. Not thread-safe: the TCP gate's thread only.
class ConnectionLimits {
public:
    enum class Verdict { kAdmitted, kOverTotal, kOverAddress };

    ConnectionLimits(int total, int perAddress) : total_(total), perAddress_(perAddress) {}

    // Counts a new connection from the address (an addressKey) unless a limit is reached.
    Verdict admit(const std::string& key);
    // Uncounts a connection that admit counted.
    void release(const std::string& key);

    int total() const { return total_; }
    int perAddress() const { return perAddress_; }

private:
    const int total_;
    const int perAddress_;
    int open_ = 0;
    std::unordered_map<std::string, int> byAddress_;  // only addresses with connections open
};

// What connections count under for the limit of one address: the host itself, an IPv4-mapped IPv6 address
// as its IPv4 address, or for any other IPv6 address its /64 prefix ("2001:db8:1:2::/64"), which one
// subscriber usually holds whole.
std::string addressKey(const std::string& numericHost);

}  // namespace kragent

#endif  // AGENT_SERVER_CONNECTION_LIMITS_H_
