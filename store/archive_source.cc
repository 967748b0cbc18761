/*
 * Serves a stored archive as a sequence of blocks, all read into one buffer that the source owns
 * and reuses. Opening by path sorts out a missing file, then hands the descriptor to the overload
 * that wraps it, which also takes a file opened elsewhere. StorageArchiveOpener leaves the choice
 * of source to its storage.
 */
#include "store/archive_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "store/storage.h"

namespace store {

using base::ErrorCode;

namespace {

const size_t kReadSize = 1 << 20;

}  // namespace

FileArchiveSource::FileArchiveSource(base::UniqueFd fd, std::string path)
    : fd_(std::move(fd)), path_(std::move(path)), buffer_(kReadSize) {}

Status FileArchiveSource::open(const std::string& path, std::unique_ptr<ArchiveSource>* source) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return Status::error(ErrorCode::kNotFound, "the archive " + path + " is missing");
        return base::systemError("can't open " + path);
    }
    open(std::move(fd), path, source);
    return Status();
}

void FileArchiveSource::open(base::UniqueFd fd, const std::string& path,
                             std::unique_ptr<ArchiveSource>* source) {
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    source->reset(new FileArchiveSource(std::move(fd), path));
}

Status FileArchiveSource::read(const void** data, size_t* size) {
    for (;;) {
        ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
        // A signal that interrupts the read before any byte came is no failure, so the call is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::systemError("can't read " + path_);
        *data = buffer_.data();
        *size = static_cast<size_t>(n);
        // A read of 0 bytes is the end of the file and passes on as the *size 0 that ends the
        // archive.
        return Status();
    }
}

Status StorageArchiveOpener::open(const BackupRecord& backup, std::unique_ptr<ArchiveSource>* source) {
    return storage_->openArchive(backup, source);
}

}  // namespace store
