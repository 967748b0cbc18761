/*
 * Reads a stored file and hands it on in bounded pieces; the version that takes a path opens the
 * file and leaves the looping to the version that takes a source.
 */
#include "agent/backup/file_chunks.h"

#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "base/unique_fd.h"

namespace kragent {
using base::ErrorCode;
using base::Status;
using base::systemError;
using base::UniqueFd;

Status readInChunks(const std::string& path, const std::function<bool(const char* data, size_t size)>& send) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return systemError("can't read " + path);
    std::unique_ptr<store::ArchiveSource> source;
    store::FileArchiveSource::open(std::move(fd), path, &source);
    return readInChunks(source.get(), send);
}

Status readInChunks(store::ArchiveSource* source,
                    const std::function<bool(const char* data, size_t size)>& send) {
    while (true) {
        const void* data;
        size_t size;
        Status status = source->read(&data, &size);
        if (!status.ok() || size == 0) return status;
        // One read may return more than a piece: 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB.
        // Small reads are not joined, and an empty file never calls send.
        for (size_t at = 0; at < size; at += kStreamChunk) {
            if (!send(static_cast<const char*>(data) + at, std::min(kStreamChunk, size - at)))
                return Status::error(ErrorCode::kCancelled, "the peer went away");
        }
    }
}

}  // namespace kragent
