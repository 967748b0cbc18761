#include "store/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace store {

using base::ErrorCode;
using base::Status;
using base::UniqueFd;

namespace {

Status refuseLink(const std::string& path) {
    return Status::error(ErrorCode::kDenied, "refusing " + path + ": it is a symbolic link");
}

// What failed on `name` in the open folder `parent` (errno still set): a symbolic link is refused by name.
Status failure(int parent, const std::string& name, const std::string& path) {
    int error = errno;
    struct stat st;
    if ((error == ELOOP || error == ENOTDIR || error == EEXIST) &&
        ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return refuseLink(path);
    errno = error;
    return base::systemError("can't open " + path);
}

// The names of a relative path; refuses what could lead above or beside it.
Status splitNames(const std::string& folderPath, const std::string& relative,
                  std::vector<std::string>* names) {
    for (size_t begin = 0;;) {
        size_t slash = relative.find('/', begin);
        names->push_back(relative.substr(begin, slash - begin));
        const std::string& name = names->back();
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
            return Status::error(ErrorCode::kInvalidArgument,
                                 "\"" + relative + "\" is no path below " + folderPath);
        if (slash == std::string::npos) return Status();
        begin = slash + 1;
    }
}

}  // namespace

Status openBeneathByNames(int folder, const std::string& folderPath, const std::string& relative, int flags,
                          UniqueFd* fd, mode_t mode) {
    std::vector<std::string> names;
    Status status = splitNames(folderPath, relative, &names);
    if (!status.ok()) return status;
    UniqueFd held;
    int at = folder;
    std::string path = folderPath;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        path += '/' + names[i];
        UniqueFd next(::openat(at, names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return failure(at, names[i], path);
        held = std::move(next);
        at = held.get();
    }
    path += '/' + names.back();
    UniqueFd opened(::openat(at, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!opened.valid()) return failure(at, names.back(), path);
    // O_PATH with O_NOFOLLOW opens a link itself rather than failing.
    struct stat st;
    if ((flags & O_PATH) != 0 && ::fstat(opened.get(), &st) == 0 && S_ISLNK(st.st_mode))
        return refuseLink(path);
    *fd = std::move(opened);
    return Status();
}

Status openBeneath(int folder, const std::string& folderPath, const std::string& relative, int flags,
                   UniqueFd* fd, mode_t mode) {
    std::vector<std::string> names;
    Status status = splitNames(folderPath, relative, &names);
    if (!status.ok()) return status;
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long opened = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (opened >= 0) {
        fd->reset(static_cast<int>(opened));
        return Status();
    }
    // The walk tells why, naming the link that was refused; kernels without openat2 (or a sandbox that
    // forbids it) take the walk alone.
    return openBeneathByNames(folder, folderPath, relative, flags, fd, mode);
}

}  // namespace store
