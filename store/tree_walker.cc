#include "store/tree_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "store/folder_chain.h"
#include "store/tree_path.h"

namespace store {

using kragent::Status;
using kragent::systemError;
using kragent::UniqueFd;

namespace {

const size_t kNamesPerCheckpoint = 4096;

}  // namespace

TreeWalker::TreeWalker(std::string root, const PathFilter& filter, ErrorPolicy onError, Checkpoint checkpoint)
    : root_(std::move(root)),
      filter_(filter),
      onError_(std::move(onError)),
      checkpoint_(std::move(checkpoint)) {}

Status TreeWalker::list(int fd, const std::string& path, std::vector<std::string>* names) {
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        Status status = entryError("list", path);
        if (copy >= 0) ::close(copy);
        return status;
    }
    Status status;
    for (;;) {
        errno = 0;
        const struct dirent* child = ::readdir(dir);
        if (child == nullptr) {
            if (errno != 0) status = entryError("list", path);
            break;
        }
        if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0) continue;
        names->emplace_back(child->d_name);
        if (names->size() % kNamesPerCheckpoint == 0) {
            status = checkpoint_();
            if (!status.ok()) break;
        }
    }
    ::closedir(dir);
    if (status.ok()) std::sort(names->begin(), names->end());
    return status;
}

Status TreeWalker::start(WalkEntry* entry) {
    started_ = true;
    UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return systemError("can't open " + root_);
    if (::fstat(fd.get(), &entry->st) != 0) return systemError("can't examine " + root_);
    rootDevice_ = entry->st.st_dev;
    Folder root;
    root.path = kTreeRoot;
    root.verdict = filter_.rootVerdict();
    Status status = list(fd.get(), root.path, &root.names);
    if (!status.ok()) return status;
    root.fd = std::move(fd);
    folders_.push_back(std::move(root));
    entry->path = kTreeRoot;
    entry->linkTarget.clear();
    return Status();
}

Status TreeWalker::enter(int parentFd, const std::string& name, const std::string& path,
                         PathFilter::Verdict verdict, struct stat* st, bool* entered) {
    *entered = false;
    Folder folder;
    folder.fd.reset(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.fd.valid()) {
        if (vanishedError(errno)) return Status();
        return onError_(entryError("open", path));
    }
    if (::fstat(folder.fd.get(), st) != 0) return onError_(entryError("examine", path));
    folder.path = path;
    folder.verdict = verdict;
    Status status = list(folder.fd.get(), path, &folder.names);
    if (status.is(kragent::ErrorCode::kCancelled)) return status;
    if (!status.ok()) return onError_(status);
    folders_.push_back(std::move(folder));
    *entered = true;
    return Status();
}

Status TreeWalker::next(WalkEntry* entry, bool* found) {
    *found = true;
    if (!started_) return start(entry);
    while (!folders_.empty()) {
        Folder& top = folders_.back();
        if (top.next == top.names.size()) {
            folders_.pop_back();
            continue;
        }
        const std::string& name = top.names[top.next++];
        std::string path = childTreePath(top.path, name);
        PathFilter::Verdict verdict = filter_.check(path, top.verdict);
        if (verdict == PathFilter::Verdict::kSkip) continue;
        int parentFd = top.fd.get();
        struct stat& st = entry->st;
        if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            Status status = onError_(entryError("examine", path));
            if (!status.ok()) return status;
            continue;
        }
        if (S_ISSOCK(st.st_mode)) continue;
        if (verdict == PathFilter::Verdict::kAncestor && !S_ISDIR(st.st_mode)) continue;
        entry->linkTarget.clear();
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = ::readlinkat(parentFd, name.c_str(), target, sizeof target);
            if (n < 0) {
                if (vanishedError(errno) || errno == EINVAL) continue;
                Status status = onError_(entryError("read the link", path));
                if (!status.ok()) return status;
                continue;
            }
            entry->linkTarget.assign(target, static_cast<size_t>(n));
        }
        if (S_ISDIR(st.st_mode) && st.st_dev == rootDevice_) {
            bool entered = false;
            // `top` and `name` go stale here: entering adds a folder.
            Status status = enter(parentFd, name, path, verdict, &st, &entered);
            if (!status.ok()) return status;
            if (!entered) continue;
        }
        entry->path = std::move(path);
        return Status();
    }
    *found = false;
    return Status();
}

}  // namespace store
