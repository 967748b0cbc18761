/*
 * Sends one state datagram to the Unix socket named in the environment, returning silently at the
 * first step that fails.
 */
#include "agent/base/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/unique_fd.h"

namespace kragent {
using base::UniqueFd;

void notifyServiceManager(const std::string& state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(name);
    // A name that fills sun_path is refused as well, so the zeroed address still ends a path with
    // a zero byte.
    if (length >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') address.sun_path[0] = '\0';
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return;
    // The size stops at the name's last byte: in an abstract name, which starts with a zero byte,
    // trailing zeros would count as part of the name.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
             size);
}

}  // namespace kragent
