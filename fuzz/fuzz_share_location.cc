// Share locations as a client names them (--backup-folder-path, the storage configuration): what parses
// names itself again the same way, and its URL for libsmbclient holds nothing but the host, the port and
// percent-encoded names, so that no text can slip a login, an option or another server into it.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/share_location.h"

namespace {

bool plainUrlText(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') continue;
        if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            continue;
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    store::ShareLocation location;
    if (!store::parseShareLocation(text, &location).ok()) return 0;
    store::ShareLocation again;
    if (!store::parseShareLocation(location.name(), &again).ok() || again.name() != location.name() ||
        again.url("a b/c") != location.url("a b/c"))
        std::abort();
    const std::string server =
        "smb://" + location.host +
        (location.port == store::ShareLocation::kDefaultPort ? std::string()
                                                             : ":" + std::to_string(location.port));
    const std::string url = location.url("x");
    if (url.compare(0, server.size() + 1, server + "/") != 0 || !plainUrlText(url.substr(server.size())))
        std::abort();
    if (location.host.find_first_of("@;?#/\\ ") != std::string::npos) std::abort();
    return 0;
}
