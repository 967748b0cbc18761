/*
 * Carries out file operations inside a storage folder through a descriptor held open, so that
 * entries are looked up from that folder and not from its path again. The static open() must
 * succeed first, as it checks the folder and sets the descriptor the others start from. Operations
 * on a name, such as renaming or deleting, get the open parent and the last name from parentOf and
 * act on that pair; those on an entry itself open it through openBeneath.
 */
#include "store/storage_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/file_util.h"
#include "base/local_trust.h"
#include "store/backup_id.h"
#include "store/folder_ops.h"
#include "store/open_beneath.h"

namespace store {

using base::ErrorCode;
using base::Status;
using base::systemError;
using base::UniqueFd;

// Tries the pending and trash prefixes, then the empty one, which matches any name. What follows
// the prefix must be a backup ID; otherwise the result is kOther and `id` is left as it was.
StorageLayout::Entry StorageLayout::classify(const std::string& name, std::string* id) {
    for (auto [prefix, entry] : {std::make_pair(kPending, Entry::kPending),
                                 std::make_pair(kTrash, Entry::kTrash), std::make_pair("", Entry::kBackup)}) {
        std::string start(prefix);
        // The prefix test has to come first: it proves the name long enough for substr, which
        // throws when its start lies past the end.
        if (name.compare(0, start.size(), start) == 0 && isBackupId(name.substr(start.size()))) {
            *id = name.substr(start.size());
            return entry;
        }
    }
    return Entry::kOther;
}

Status StorageLayout::open(const std::string& folder, bool create, StorageLayout* layout) {
    Status status = create ? base::ensureDirectory(folder, 0700) : Status();
    // Whoever may write the folder could plant links or swap entries under the agent's feet.
    if (status.ok()) status = base::checkPrivateFolder(folder, "backup storage folder", 022);
    if (!status.ok()) return status;
    // O_NOFOLLOW refuses a link as the last part of the path. The descriptor keeps naming this
    // same folder even if it is renamed later.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return systemError("can't open " + folder);
    layout->folder_ = folder;
    layout->fd_ = std::move(fd);
    // makeFolder works from fd_, so the layout must be filled in before this.
    return create ? layout->makeFolder(data()) : Status();
}

Status StorageLayout::open(const std::string& relative, int flags, UniqueFd* fd, mode_t mode) const {
    if (relative.empty()) {
        // Opening "." anew gives a descriptor with its own read position, which a dup of fd_ would
        // share, so simultaneous listings don't disturb each other.
        fd->reset(::openat(fd_.get(), ".", flags | O_CLOEXEC));
        return fd->valid() ? Status() : systemError("can't open " + folder_);
    }
    return openBeneath(fd_.get(), folder_, relative, flags, fd, mode);
}

Status StorageLayout::checkedPath(const std::string& relative, std::string* checked) const {
    UniqueFd fd;
    // O_PATH locates the entry without opening it for reading, so a FIFO in its place can't block
    // here before its type is checked.
    Status status = open(relative, O_PATH, &fd);
    struct stat st;
    if (status.ok() && ::fstat(fd.get(), &st) != 0) status = systemError("can't use " + path(relative));
    if (status.ok() && !S_ISREG(st.st_mode))
        status = Status::error(ErrorCode::kFailed, "refusing " + path(relative) + ": it is no regular file");
    if (status.ok()) *checked = path(relative);
    return status;
}

Status StorageLayout::parentOf(const std::string& relative, UniqueFd* parent, std::string* name) const {
    // "data/X/index.db" gives the open folder data/X and the name "index.db"; "staging" has no
    // slash and gives the storage folder itself.
    size_t slash = relative.rfind('/');
    *name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
    if (slash == std::string::npos) {
        // A duplicate, because the caller's UniqueFd closes what it holds and fd_ must stay open.
        parent->reset(::dup(fd_.get()));
        return parent->valid() ? Status() : systemError("can't use " + folder_);
    }
    return open(relative.substr(0, slash), O_RDONLY | O_DIRECTORY, parent);
}

Status StorageLayout::exists(const std::string& relative, bool* found) const {
    UniqueFd parent;
    std::string name;
    Status status = parentOf(relative, &parent, &name);
    // If a folder on the way is missing, the entry is too: an answer, not an error.
    if (status.is(ErrorCode::kNotFound)) {
        *found = false;
        return Status();
    }
    if (!status.ok()) return status;
    struct stat st;
    *found = ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // Only ENOENT means that the entry is absent. Any other reason, such as EACCES, leaves the
    // question open and is returned as an error.
    if (!*found && errno != ENOENT) return systemError("can't use " + path(relative));
    return Status();
}

// Makes the last folder only; its parent must exist already.
Status StorageLayout::makeFolder(const std::string& relative, bool* existed) const {
    UniqueFd parent;
    std::string name;
    Status status = parentOf(relative, &parent, &name);
    if (!status.ok()) return status;
    if (existed != nullptr) *existed = false;
    if (::mkdirat(parent.get(), name.c_str(), 0700) == 0) {
        // The umask may have taken bits from mkdirat's mode: 0200 would leave 0500. Setting the
        // mode on the opened folder restores 0700.
        UniqueFd made;
        status = open(relative, O_RDONLY | O_DIRECTORY, &made);
        if (status.ok() && ::fchmod(made.get(), 0700) != 0)
            status = systemError("can't set the mode of " + path(relative));
        return status;
    }
    if (errno != EEXIST) return systemError("can't create " + path(relative));
    if (existed != nullptr) *existed = true;
    // Opened just to prove that what is there is a folder and can be reached; its mode is left
    // alone.
    UniqueFd existing;
    return open(relative, O_RDONLY | O_DIRECTORY, &existing);
}

Status StorageLayout::list(const std::string& relative, std::vector<std::string>* names) const {
    UniqueFd fd;
    Status status = open(relative, O_RDONLY | O_DIRECTORY, &fd);
    if (!status.ok()) return status;
    return listOpenFolder(std::move(fd), path(relative), names);
}

Status StorageLayout::rename(const std::string& from, const std::string& to, bool* inTheWay) const {
    if (inTheWay != nullptr) *inTheWay = false;
    UniqueFd fromParent, toParent;
    std::string fromName, toName;
    Status status = parentOf(from, &fromParent, &fromName);
    if (status.ok()) status = parentOf(to, &toParent, &toName);
    if (!status.ok()) return status;
    // The kernel checks for an entry at the target and renames in one step, so nothing that lands
    // there meanwhile is replaced.
    if (::renameat2(fromParent.get(), fromName.c_str(), toParent.get(), toName.c_str(), RENAME_NOREPLACE) ==
        0)
        return Status();
    // A file system without RENAME_NOREPLACE: a check, then a rename that may replace what lands between.
    if (errno == EINVAL) {
        // Setting EEXIST makes an occupied target end like the kernel's own refusal, with
        // *inTheWay true.
        struct stat st;
        if (::fstatat(toParent.get(), toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else if (::renameat(fromParent.get(), fromName.c_str(), toParent.get(), toName.c_str()) == 0)
            return Status();
    }
    // ENOTEMPTY comes from the plain rename, when a folder with entries has landed at the target
    // after the check.
    if (inTheWay != nullptr) *inTheWay = errno == EEXIST || errno == ENOTEMPTY;
    return systemError("can't move " + path(from) + " to " + path(to));
}

Status StorageLayout::remove(const std::string& relative) const {
    UniqueFd parent;
    std::string name;
    Status status = parentOf(relative, &parent, &name);
    // Without its parent the entry is gone already, which is what the caller wants.
    if (status.is(ErrorCode::kNotFound)) return Status();
    if (!status.ok()) return status;
    return removeTreeAt(parent.get(), name, path(relative));
}

// Syncs the folder's own entries, not the contents of the files in it. A move between two folders
// changes both, so each needs its own call.
Status StorageLayout::sync(const std::string& relative) const {
    UniqueFd fd;
    Status status = open(relative, O_RDONLY | O_DIRECTORY, &fd);
    if (status.ok() && ::fsync(fd.get()) != 0) status = systemError("can't sync " + path(relative));
    return status;
}

}  // namespace store
