/*
 * Streams bytes into a file and makes them durable at the end. write() loops until the kernel has
 * taken everything and, once enough has piled up since flushed_, starts its writeback early;
 * finish() syncs and closes. After finish() has let go of the descriptor, both calls return an
 * error.
 */
#include "store/file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace store {

namespace {

const uint64_t kWritebackChunk = 8 << 20;

}  // namespace

using base::ErrorCode;
using base::systemError;
using base::UniqueFd;

Status FileSink::create(const std::string& path, std::unique_ptr<FileSink>* sink) {
    // A new file, never one planted there (a symlink, say) written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return systemError("can't replace " + path);
    // O_EXCL makes this fail if something took the name again after the unlink.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return systemError("can't create " + path);
    sink->reset(new FileSink(std::move(fd), path));
    return Status();
}

FileSink::FileSink(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

Status FileSink::write(const void* data, size_t size) {
    if (!fd_.valid()) return Status::error(ErrorCode::kFailed, "can't write " + name_ + ": already finished");
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_.get(), next, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("can't write " + name_);
        next += n;
        size -= static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    // With writes of 1 MB the eighth starts the writeback of bytes 0 to 8 MB; a ninth and tenth
    // wait for the next chunk or for finish().
    if (written_ - flushed_ >= kWritebackChunk) {
        // Only starts the writeback; a file system without it (or a pipe) just waits for finish().
        ::sync_file_range(fd_.get(), static_cast<off_t>(flushed_), static_cast<off_t>(written_ - flushed_),
                          SYNC_FILE_RANGE_WRITE);
        flushed_ = written_;
    }
    return Status();
}

Status FileSink::finish() {
    if (!fd_.valid())
        return Status::error(ErrorCode::kFailed, "can't finish " + name_ + ": already finished");
    if (::fsync(fd_.get()) != 0) return systemError("can't sync " + name_);
    // Released before the close, so that the destructor doesn't close the same number again when
    // this fails.
    if (::close(fd_.release()) != 0) return systemError("can't close " + name_);
    return Status();
}

}  // namespace store
