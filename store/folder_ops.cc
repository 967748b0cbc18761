#include "store/folder_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace store {

using kragent::systemError;

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Lists the folder open as `fd`, which the listing then owns.
Status listOpenFolder(int fd, const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    DirHandle dir(fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return systemError("can't list " + folder);
    }
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir.get());
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
    }
    if (errno != 0) return systemError("can't list " + folder);
    return Status();
}

Status removeAt(int parent, const std::string& name, const std::string& path) {
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Status();
    if (errno != EISDIR) return systemError("can't delete " + path);
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Status() : systemError("can't open " + path);
    std::vector<std::string> names;
    UniqueFd kept(::dup(fd));
    Status status = listOpenFolder(fd, path, &names);
    for (size_t i = 0; status.ok() && i < names.size(); ++i)
        status = removeAt(kept.get(), names[i], path + "/" + names[i]);
    if (!status.ok()) return status;
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return Status();
    return systemError("can't delete " + path);
}

Status syncFd(int fd, const std::string& path) {
    if (::fsync(fd) != 0) return systemError("can't sync " + path);
    return Status();
}

}  // namespace

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

Status listFolder(const std::string& folder, std::vector<std::string>* names) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return systemError("can't open " + folder);
    return listOpenFolder(fd, folder, names);
}

Status removeTree(const std::string& path) { return removeAt(AT_FDCWD, path, path); }

Status syncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return systemError("can't open " + folder);
    return syncFd(fd.get(), folder);
}

Status syncFiles(const std::string& folder) {
    std::vector<std::string> names;
    Status status = listFolder(folder, &names);
    for (size_t i = 0; status.ok() && i < names.size(); ++i) {
        std::string path = folder + "/" + names[i];
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) return systemError("can't open " + path);
        status = syncFd(fd.get(), path);
    }
    if (!status.ok()) return status;
    return syncFolder(folder);
}

Status lockFolder(const std::string& folder, UniqueFd* fd, bool* locked) {
    UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.valid()) return systemError("can't open " + folder);
    if (::flock(opened.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return systemError("can't lock " + folder);
        *locked = false;
        return Status();
    }
    *locked = true;
    *fd = std::move(opened);
    return Status();
}

}  // namespace store
