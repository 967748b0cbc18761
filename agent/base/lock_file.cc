/*
 * Opens or creates the lock file and tries flock() once, telling a lock held elsewhere from a
 * system error.
 */
#include "agent/base/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace kragent {
using base::ErrorCode;
using base::Status;
using base::systemError;
using base::UniqueFd;

Status LockFile::acquire(const std::string& path, std::unique_ptr<LockFile>* lock) {
    // O_CLOEXEC matters for the lock: a program started by the agent would otherwise inherit the
    // descriptor and could keep the lock held after the agent is gone.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return systemError("can't open " + path);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Status::error(ErrorCode::kBusy, path + " is locked");
        return systemError("can't lock " + path);
    }
    lock->reset(new LockFile(std::move(fd)));
    return Status();
}

}  // namespace kragent
