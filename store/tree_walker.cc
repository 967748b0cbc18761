/*
 * Walks a tree depth first, handing out one entry per next() call, each folder before its
 * contents. A stack of Folder records holds the sorted names still to visit, and path_ always
 * names the folder on top. next() takes a name, filters and examines it, and has enter() push a
 * subfolder before returning its entry. Early examinations are timed by probe(); when they look
 * like disk reads, a warmer is started whose listings enter() prefers to reading folders itself. A
 * failure on a single entry goes to onError_: an ok answer skips the entry, any other ends the
 * walk.
 */
#include "store/tree_walker.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "store/folder_chain.h"
#include "store/tree_path.h"

namespace store {

namespace {

// Entries whose examination is timed. Each is examined twice, and the first time came from the disk when it
// took several times the second, which finds the inode cached whatever the machine: a cached inode takes a
// few hundred nanoseconds on one and over a microsecond on another (a virtual machine's calls cost more),
// one that needs the disk a few microseconds on a fast one (inodes are read a block at a time) to hundreds
// on a slow one. Below a microsecond an entry was cached anyway.
constexpr size_t kProbedEntries = 256;
constexpr int64_t kColdNs = 1000;
constexpr int64_t kColdRatio = 3;

// The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000000000 - 800000000 =
// 200000000.
int64_t nanosecondsBetween(const struct timespec& from, const struct timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1000000000LL + (to.tv_nsec - from.tv_nsec);
}

}  // namespace

using base::Status;
using base::systemError;
using base::UniqueFd;

TreeWalker::TreeWalker(std::string root, const PathFilter& filter, ErrorPolicy onError, Checkpoint checkpoint)
    : root_(std::move(root)),
      filter_(filter),
      onError_(std::move(onError)),
      checkpoint_(std::move(checkpoint)) {}

Status TreeWalker::list(int fd, const std::string& path, std::vector<std::string>* names) {
    Status status = readFolderNames(fd, path, checkpoint_, names);
    if (status.ok()) std::sort(names->begin(), names->end());
    return status;
}

// Serves the first next() call: the root is itself an entry, and its errors end the walk without
// asking onError_.
Status TreeWalker::start(WalkEntry* entry) {
    started_ = true;
    UniqueFd fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return systemError("can't open " + root_);
    if (::fstat(fd.get(), &entry->st) != 0) return systemError("can't examine " + root_);
    rootDevice_ = entry->st.st_dev;
    Folder root;
    root.pathSize = 0;
    root.verdict = filter_.rootVerdict();
    Status status = list(fd.get(), kTreeRoot, &root.names);
    if (!status.ok()) return status;
    chain_.reset(new FolderChain(std::move(fd)));
    // Counting the probes as done turns timing off in next(), since the warmer starts at once.
    if (warmAhead_) {
        probed_ = kProbedEntries;
        warmer_ = std::make_unique<MetadataWarmer>(root_, rootDevice_);
    }
    folders_.push_back(std::move(root));
    path_ = kTreeRoot;
    entry->path = kTreeRoot;
    entry->linkTarget.clear();
    return Status();
}

Status TreeWalker::enter(const std::string& path, PathFilter::Verdict verdict, struct stat* st,
                         bool* entered) {
    *entered = false;
    int fd;
    Status status = chain_->open(path, &fd);
    if (status.is(base::ErrorCode::kNotFound)) return Status();
    if (!status.ok()) return onError_(status);
    // Examines the opened folder again, so that the entry describes the folder whose names are
    // listed, even if another took its place since.
    if (::fstat(fd, st) != 0) return onError_(entryError("examine", path));
    Folder folder;
    // The length path_ is cut back to when this folder is done: entering "etc/app" from "etc"
    // stores 3. The root stores 0 because "." is no prefix of its children's paths.
    folder.pathSize = path_ == kTreeRoot ? 0 : path_.size();
    folder.verdict = verdict;
    FolderListing listing;
    // A warmed listing counts only for the very folder opened here; device and inode tell it from
    // another now at the same path.
    if (warmer_ && warmer_->take(path, &listing) && listing.device == st->st_dev &&
        listing.inode == st->st_ino) {
        folder.names = std::move(listing.names);
        folder.stats = std::move(listing.stats);
    } else {
        status = list(fd, path, &folder.names);
        // A cancel bypasses onError_, which could otherwise turn it into a skipped folder.
        if (status.is(base::ErrorCode::kCancelled)) return status;
        if (!status.ok()) return onError_(status);
    }
    folders_.push_back(std::move(folder));
    path_ = path;
    *entered = true;
    return Status();
}

void TreeWalker::probe(int parentFd, const std::string& name, const struct timespec& before) {
    struct timespec between, after;
    ::clock_gettime(CLOCK_MONOTONIC, &between);
    struct stat again;
    if (::fstatat(parentFd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0) return;
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    firstNs_ += nanosecondsBetween(before, between);
    againNs_ += nanosecondsBetween(between, after);
    // With 256 probes the first examinations must total over 256000 ns and over three times the
    // repeats: 600000 against 150000 starts the warmer, against 250000 does not.
    if (++probed_ == kProbedEntries && firstNs_ > kColdNs * static_cast<int64_t>(kProbedEntries) &&
        firstNs_ > kColdRatio * againNs_)
        warmer_ = std::make_unique<MetadataWarmer>(root_, rootDevice_);
}

Status TreeWalker::next(WalkEntry* entry, bool* found) {
    *found = true;
    if (!started_) return start(entry);
    while (!folders_.empty()) {
        Folder& top = folders_.back();
        if (top.next == top.names.size()) {
            path_.resize(top.pathSize);
            if (path_.empty()) path_ = kTreeRoot;
            folders_.pop_back();
            continue;
        }
        // Advanced before any check, so that each `continue` below moves on to the next name.
        const size_t index = top.next++;
        const std::string& name = top.names[index];
        std::string path = childTreePath(path_, name);
        PathFilter::Verdict verdict = filter_.check(path, top.verdict);
        if (verdict == PathFilter::Verdict::kSkip) continue;
        int parentFd;
        Status status = chain_->open(path_, &parentFd);
        if (status.is(base::ErrorCode::kNotFound)) {
            // The folder went: so did the rest of its entries.
            top.next = top.names.size();
            continue;
        }
        if (!status.ok()) return status;
        struct stat& st = entry->st;
        int examined = 0;
        // Warmed stats run parallel to the names, so one index serves both; without them the entry
        // is examined here.
        if (!top.stats.empty()) {
            st = top.stats[index];
        } else {
            const bool probing = probed_ < kProbedEntries;
            struct timespec before;
            if (probing) ::clock_gettime(CLOCK_MONOTONIC, &before);
            examined = ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
            if (probing && examined == 0) probe(parentFd, name, before);
        }
        if (examined != 0) {
            if (errno == ENOENT) continue;
            status = onError_(entryError("examine", path));
            if (!status.ok()) return status;
            continue;
        }
        if (S_ISSOCK(st.st_mode)) continue;
        // An ancestor matters only for what may lie below it, so anything but a folder is dropped.
        if (verdict == PathFilter::Verdict::kAncestor && !S_ISDIR(st.st_mode)) continue;
        entry->linkTarget.clear();
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = ::readlinkat(parentFd, name.c_str(), target, sizeof target);
            if (n < 0) {
                // EINVAL means the entry is no longer a symlink: it was replaced after it was
                // examined.
                if (vanishedError(errno) || errno == EINVAL) continue;
                status = onError_(entryError("read the link", path));
                if (!status.ok()) return status;
                continue;
            }
            entry->linkTarget.assign(target, static_cast<size_t>(n));
        }
        // A folder on another device, such as a mount point, is returned as an entry but its
        // contents are not walked.
        if (S_ISDIR(st.st_mode) && st.st_dev == rootDevice_) {
            bool entered = false;
            // `top` and `name` go stale here: entering adds a folder.
            status = enter(path, verdict, &st, &entered);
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
