#include "agent/backup/file_chunks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "agent/base/unique_fd.h"

namespace kragent {

Status readInChunks(const std::string& path, const std::function<bool(const char* data, size_t size)>& send) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return systemError("can't read " + path);
    return readInChunks(fd.get(), path, send);
}

Status readInChunks(int fd, const std::string& path,
                    const std::function<bool(const char* data, size_t size)>& send) {
    std::vector<char> buffer(kStreamChunk);
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("can't read " + path);
        if (n == 0) return Status();
        if (!send(buffer.data(), static_cast<size_t>(n)))
            return Status::error(ErrorCode::kCancelled, "the peer went away");
    }
}

}  // namespace kragent
