// Node addresses as the tools take them from the command line: [login[:passw]@]address, then the agent
// endpoint the address names.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/node.h"
#include "krl/endpoint.h"
#include "krl/krl_connection_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    KRLConnectionInfo info;
    if (!parseAddress(text, info)) return 0;
    if (info.getAddress().empty() || text.find(info.getAddress()) == std::string::npos) std::abort();
    Endpoint endpoint;
    std::string error;
    if (!resolveEndpoint(info, "/run/kr-fuzz", 7431, endpoint, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (endpoint.local) return 0;
    // The channel target is the host and port alone: nothing of the text may add a path, a query, a second
    // address or credentials to it.
    const std::string prefix = "dns:///";
    if (endpoint.target.compare(0, prefix.size(), prefix) != 0) std::abort();
    if (endpoint.host.empty() || endpoint.host.find_first_of("/?#@, \t\r\n") != std::string::npos)
        std::abort();
    return 0;
}
