/*
 * Implements the storage space operations on a local folder, each reaching its entry through the
 * layout rather than by a bare path. Opened descriptors are handed on to the sink, source or lock
 * object that then owns them. Making a locked folder combines two of the steps, creation and
 * locking, and undoes the first if the second fails.
 */
#include "store/local_space.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "store/file_sink.h"
#include "store/folder_ops.h"

namespace store {

using base::ErrorCode;
using base::Status;
using base::UniqueFd;

namespace {

// Owns the descriptor that carries the lock, so destroying the object closes it and thereby ends
// the hold on the folder.
class FolderLock : public SpaceLock {
public:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

}  // namespace

Status LocalSpace::exists(const std::string& relative, bool* found) const {
    UniqueFd fd;
    // O_PATH only locates the entry: it needs no read permission on it and does not wait on a
    // pipe.
    Status status = layout_.open(relative, O_PATH, &fd);
    *found = status.ok();
    // A missing entry is an answer, not a failure: the status is OK and *found is false. After
    // other errors *found is false too, so the status must be looked at first.
    return status.is(ErrorCode::kNotFound) ? Status() : status;
}

Status LocalSpace::create(const std::string& relative, std::unique_ptr<ByteSink>* sink) const {
    UniqueFd fd;
    // O_EXCL refuses an entry that already exists, so a sink always starts on a new file; on
    // failure *sink is left untouched.
    Status status = layout_.open(relative, O_WRONLY | O_CREAT | O_EXCL, &fd, 0600);
    if (status.ok()) sink->reset(new FileSink(std::move(fd), layout_.path(relative)));
    return status;
}

Status LocalSpace::read(const std::string& relative, std::unique_ptr<ArchiveSource>* source,
                        uint64_t* size) const {
    UniqueFd fd;
    // Without O_NONBLOCK, opening a pipe would wait for a writer.
    Status status = layout_.open(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY, &fd);
    if (status.is(ErrorCode::kNotFound))
        return Status::error(ErrorCode::kNotFound, layout_.path(relative) + " is missing");
    struct stat st;
    // Type and size are taken from the open descriptor, so they describe the very file that will
    // be read even if its name is replaced meanwhile.
    if (status.ok() && ::fstat(fd.get(), &st) != 0)
        status = base::systemError("can't use " + layout_.path(relative));
    if (status.ok() && !S_ISREG(st.st_mode))
        status = Status::error(ErrorCode::kFailed,
                               "refusing " + layout_.path(relative) + ": it is no regular file");
    if (!status.ok()) return status;
    // O_NONBLOCK was only needed for the open; it is cleared once the file is known to be regular,
    // before the source takes the descriptor.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
    FileArchiveSource::open(std::move(fd), layout_.path(relative), source);
    return Status();
}

// Other processes on this machine make and clear pending folders inside the catalogue's write transaction,
// as the caller does: none sees the folder between its making and its locking.
Status LocalSpace::makeLockedFolder(const std::string& folder, std::unique_ptr<SpaceLock>* held,
                                    bool* taken) const {
    Status status = layout_.makeFolder(folder, taken);
    // A folder that already existed yields an OK status with *taken set and no lock, so callers
    // must check *taken before using *held.
    if (!status.ok() || *taken) return status;
    bool locked = false;
    status = lock(folder, held, &locked);
    if (status.ok() && !locked)
        status = Status::error(ErrorCode::kFailed, "can't lock " + layout_.path(folder));
    // Only a folder made by this call gets here, so removing it cannot hit another holder's.
    if (!status.ok()) layout_.remove(folder);
    return status;
}

Status LocalSpace::lock(const std::string& folder, std::unique_ptr<SpaceLock>* held, bool* locked) const {
    UniqueFd fd, lockFd;
    Status status = layout_.open(folder, O_RDONLY | O_DIRECTORY, &fd);
    if (status.ok()) status = lockFolder(std::move(fd), layout_.path(folder), &lockFd, locked);
    // A lock held elsewhere is reported as OK with *locked false, and *held is then unchanged.
    if (status.ok() && *locked) held->reset(new FolderLock(std::move(lockFd)));
    return status;
}

}  // namespace store
