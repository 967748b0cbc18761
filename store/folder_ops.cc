/*
 * Lists, deletes, syncs and locks folders, mostly through open descriptors. listOpenFolder() uses
 * up the descriptor it is given, so removeTreeAt() and syncFiles() duplicate theirs, give one to
 * the listing and reach the entries relative to the other. Both have the full list of names before
 * they touch an entry, and both stop at the first error.
 */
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

using base::systemError;

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

Status syncFd(int fd, const std::string& path) {
    if (::fsync(fd) != 0) return systemError("can't sync " + path);
    return Status();
}

}  // namespace

Status listOpenFolder(UniqueFd fd, const std::string& folder, std::vector<std::string>* names) {
    names->clear();
    DirHandle dir(fdopendir(fd.get()));
    if (!dir) return systemError("can't list " + folder);
    // The listing owns the descriptor from here on, and DirCloser closes it; without the release
    // it would be closed twice. When fdopendir() fails, `fd` still closes it.
    fd.release();
    rewinddir(dir.get());  // a duplicate of a descriptor shares its position
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir.get());
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
    }
    // Zero at the end of the folder, since errno was cleared just before the last readdir().
    if (errno != 0) return systemError("can't list " + folder);
    return Status();
}

Status removeTreeAt(int parent, const std::string& name, const std::string& path) {
    // Tried as a file first, which removes a symlink itself and not its target. Linux answers
    // EISDIR for a folder, and only then is it opened and emptied.
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return Status();
    if (errno != EISDIR) return systemError("can't delete " + path);
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Status() : systemError("can't open " + path);
    std::vector<std::string> names;
    UniqueFd kept(::dup(fd));
    Status status = listOpenFolder(UniqueFd(fd), path, &names);
    for (size_t i = 0; status.ok() && i < names.size(); ++i)
        status = removeTreeAt(kept.get(), names[i], path + "/" + names[i]);
    if (!status.ok()) return status;
    // The folder should be empty by now; an entry added since the listing makes this fail, and
    // that is returned as an error.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return Status();
    return systemError("can't delete " + path);
}

bool pathExists(const std::string& path) {
    struct stat st;
    // Any failure of lstat() gives false, not just a missing entry.
    return ::lstat(path.c_str(), &st) == 0;
}

Status listFolder(const std::string& folder, std::vector<std::string>* names) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return systemError("can't open " + folder);
    return listOpenFolder(UniqueFd(fd), folder, names);
}

Status syncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return systemError("can't open " + folder);
    return syncFd(fd.get(), folder);
}

// The files go first and the folder last, so its entries are synced after the contents they name.
// A subfolder is synced itself but not entered, and a symlink is an error because of O_NOFOLLOW.
Status syncFiles(int fd, const std::string& folder) {
    std::vector<std::string> names;
    Status status = listOpenFolder(UniqueFd(::dup(fd)), folder, &names);
    for (size_t i = 0; status.ok() && i < names.size(); ++i) {
        std::string path = folder + "/" + names[i];
        UniqueFd file(::openat(fd, names[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file.valid()) return systemError("can't open " + path);
        status = syncFd(file.get(), path);
    }
    if (!status.ok()) return status;
    return syncFd(fd, folder);
}

// The lock belongs to the open folder behind the descriptor, so moving `fd` into *held keeps it.
// When another holder has it, `fd` closes on return and *held is left as it was.
Status lockFolder(UniqueFd fd, const std::string& folder, UniqueFd* held, bool* locked) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return systemError("can't lock " + folder);
        *locked = false;
        return Status();
    }
    *locked = true;
    *held = std::move(fd);
    return Status();
}

}  // namespace store
