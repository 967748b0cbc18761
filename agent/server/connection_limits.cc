/*
 * Counts open TCP connections in all and by address key, and makes that key from a peer's numeric
 * address. Both counts move together, so each admitted connection must be released once, with the
 * key it was admitted under.
 */
#include "agent/server/connection_limits.h"

#include <arpa/inet.h>

#include <cstring>

namespace kragent {

ConnectionLimits::Verdict ConnectionLimits::admit(const std::string& key) {
    if (open_ >= total_) return Verdict::kOverTotal;
    int& count = byAddress_[key];
    // With a limit of 2, the third connection is refused and neither count changes, so it must not
    // be released.
    if (count >= perAddress_) return Verdict::kOverAddress;
    ++count;
    ++open_;
    return Verdict::kAdmitted;
}

void ConnectionLimits::release(const std::string& key) {
    auto found = byAddress_.find(key);
    if (found == byAddress_.end()) return;
    --open_;
    if (--found->second == 0) byAddress_.erase(found);
}

std::string addressKey(const std::string& numericHost) {
    in6_addr address;
    // The zone is cut off before parsing: "fe80::1%eth0" is read as "fe80::1".
    if (numericHost.find(':') == std::string::npos ||
        inet_pton(AF_INET6, numericHost.substr(0, numericHost.find('%')).c_str(), &address) != 1) {
        return numericHost;
    }
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        char text[INET_ADDRSTRLEN];
        return inet_ntop(AF_INET, address.s6_addr + 12, text, sizeof text) ? text : numericHost;
    }
    std::memset(address.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &address, text, sizeof text) ? std::string(text) + "/64" : numericHost;
}

}  // namespace kragent
