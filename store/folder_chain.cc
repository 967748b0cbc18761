/*
 * Turns tree paths into open folder descriptors with few opens, and lists the names in a folder.
 * walk() compares a path with the trail of the last one, cuts the trail where they part, gets the
 * deepest shared folder from held_ or through reopen(), and opens the rest name by name, adding
 * each to the trail. trail_, ends_ and identity_ describe the same levels and must be cut and
 * grown together: for the trail "a/bc/d", ends_ is {1, 4, 6}. Level 0 means the root, which stays
 * open in root_.
 */
#include "store/folder_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "store/tree_path.h"

namespace store {

using base::ErrorCode;
using base::Status;
using base::UniqueFd;

namespace {

const size_t kNamesPerCheckpoint = 4096;
const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// ENOTDIR and ELOOP count as well: they come up when a file or a symlink now stands where a folder
// was.
bool vanishedError(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

Status entryError(const std::string& verb, const std::string& path) {
    // Saved first, since building the message may change errno.
    int error = errno;
    return Status::error(vanishedError(error) ? ErrorCode::kNotFound : ErrorCode::kFailed,
                         "can't " + verb + ' ' + containerPath(path) + ": " + std::strerror(error));
}

Status readFolderNames(int fd, const std::string& path, const std::function<Status()>& checkpoint,
                       std::vector<std::string>* names) {
    // closedir() closes the descriptor behind the listing, so the listing gets a duplicate and the
    // caller keeps `fd`.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        Status status = entryError("list", path);
        if (copy >= 0) ::close(copy);
        return status;
    }
    // A descriptor shared with another listing would start where that one stopped.
    ::rewinddir(dir);
    Status status;
    for (;;) {
        // readdir() returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const struct dirent* child = ::readdir(dir);
        if (child == nullptr) {
            if (errno != 0) status = entryError("list", path);
            break;
        }
        if (std::strcmp(child->d_name, ".") == 0 || std::strcmp(child->d_name, "..") == 0) continue;
        names->emplace_back(child->d_name);
        if (names->size() % kNamesPerCheckpoint == 0) {
            status = checkpoint();
            if (!status.ok()) break;
        }
    }
    ::closedir(dir);
    return status;
}

FolderChain::FolderChain(UniqueFd root) : root_(std::move(root)) {}

void FolderChain::reset() { truncate(0); }

std::string FolderChain::nameAt(size_t level) const {
    // On the trail "a/bc/d", level 2 begins at 1 + 1 = 2 and ends at 4, which gives "bc".
    size_t begin = level == 1 ? 0 : ends_[level - 2] + 1;
    return trail_.substr(begin, ends_[level - 1] - begin);
}

// Against the trail "a/bc/d", "a/bc" matches 4 characters and gives 2 levels, wholly on the trail.
// "a/bcd" also matches 4, but its next character is no slash, so only "a" is shared: 1 level.
size_t FolderChain::commonLevels(const std::string& folder, bool* onTrail) const {
    size_t n = std::min(folder.size(), trail_.size());
    size_t common = static_cast<size_t>(
        std::mismatch(folder.begin(), folder.begin() + n, trail_.begin()).first - folder.begin());
    // The levels whose names end before the first difference, and the one ending there if the folder's
    // name ends there too.
    size_t levels = static_cast<size_t>(std::lower_bound(ends_.begin(), ends_.end(), common) - ends_.begin());
    if (levels < ends_.size() && ends_[levels] == common &&
        (common == folder.size() || folder[common] == '/'))
        ++levels;
    *onTrail = levels > 0 && ends_[levels - 1] == folder.size();
    return levels;
}

// Descriptors below the cut must go too, since their level numbers would soon stand for other
// folders. trail_ is cut first because its new length is read from ends_.
void FolderChain::truncate(size_t levels) {
    trail_.resize(levels == 0 ? 0 : ends_[levels - 1]);
    ends_.resize(levels);
    identity_.resize(levels);
    held_.erase(
        std::remove_if(held_.begin(), held_.end(), [levels](const Held& h) { return h.level > levels; }),
        held_.end());
}

int FolderChain::held(size_t level) {
    for (size_t i = 0; i < held_.size(); ++i) {
        if (held_[i].level != level) continue;
        // Moves the entry found to the back, keeping the order by last use that hold() relies on
        // to drop the front one.
        std::rotate(held_.begin() + static_cast<std::ptrdiff_t>(i),
                    held_.begin() + static_cast<std::ptrdiff_t>(i) + 1, held_.end());
        return held_.back().fd.get();
    }
    return -1;
}

int FolderChain::hold(size_t level, UniqueFd fd) {
    held_.push_back(Held{level, std::move(fd)});
    if (held_.size() > kOpenFolders) held_.erase(held_.begin());
    return held_.back().fd.get();
}

// Needs a `level` of at least 1, as each step up from `at` is checked against identity_[at - 2],
// the entry of level at - 1. On false, `opened` is untouched and reopen() goes down by names
// instead.
bool FolderChain::climb(int from, size_t fromLevel, size_t level, UniqueFd* opened) const {
    UniqueFd current;
    for (size_t at = fromLevel; at > level; --at) {
        UniqueFd up(
            ::openat(current.valid() ? current.get() : from, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st;
        if (!up.valid() || ::fstat(up.get(), &st) != 0 ||
            identity_[at - 2] != std::make_pair(st.st_dev, st.st_ino))
            return false;
        current = std::move(up);
    }
    *opened = std::move(current);
    return true;
}

Status FolderChain::reopen(size_t level, int* fd) {
    // The nearest held folders on either side of `level`, with the root as level 0 above. With
    // levels 2 and 7 held, level 6 is one step up against four down, so it climbs; a tie goes
    // down.
    size_t above = 0, below = 0;
    int aboveFd = root_.get(), belowFd = -1;
    for (const Held& h : held_) {
        if (h.level < level && h.level > above) {
            above = h.level;
            aboveFd = h.fd.get();
        }
        if (h.level > level && (belowFd < 0 || h.level < below)) {
            below = h.level;
            belowFd = h.fd.get();
        }
    }
    UniqueFd current;
    // Up by "..", checked against what the name held last time, else down by names.
    if (belowFd >= 0 && below - level < level - above && climb(belowFd, below, level, &current)) {
        *fd = hold(level, std::move(current));
        return Status();
    }
    for (size_t at = above + 1; at <= level; ++at) {
        UniqueFd next(::openat(current.valid() ? current.get() : aboveFd, nameAt(at).c_str(), kFolderFlags));
        struct stat st;
        if (!next.valid()) return entryError("open", trailPath(at));
        if (::fstat(next.get(), &st) != 0) return entryError("examine", trailPath(at));
        if (identity_[at - 1] != std::make_pair(st.st_dev, st.st_ino)) {
            // Another folder took the name: what is held below it belongs to the one that left.
            identity_[at - 1] = std::make_pair(st.st_dev, st.st_ino);
            // Only levels deeper than `at` are dropped, so the folder behind aboveFd stays open.
            held_.erase(
                std::remove_if(held_.begin(), held_.end(), [at](const Held& h) { return h.level > at; }),
                held_.end());
        }
        current = std::move(next);
    }
    *fd = hold(level, std::move(current));
    return Status();
}

Status FolderChain::walk(const std::string& folder, bool create, int* fd) {
    if (folder.empty() || folder == kTreeRoot) {
        *fd = root_.get();
        return Status();
    }
    bool onTrail = false;
    size_t levels = commonLevels(folder, &onTrail);
    // A folder wholly on the trail leaves the deeper levels in place, so that a walk in reverse
    // order can still climb from them.
    if (!onTrail) truncate(levels);
    int parent = levels == 0 ? root_.get() : held(levels);
    if (parent < 0) {
        Status status = reopen(levels, &parent);
        if (!status.ok()) return status;
    }
    if (onTrail) {
        *fd = parent;
        return Status();
    }
    // The rest of the path is new to the trail.
    UniqueFd current;
    // For "a/bc/x/y" with "a/bc" shared, this is 4 + 1 = 5, the start of "x".
    size_t begin = levels == 0 ? 0 : ends_[levels - 1] + 1;
    for (;;) {
        size_t end = folder.find('/', begin);
        if (end == std::string::npos) end = folder.size();
        const std::string name = folder.substr(begin, end - begin);
        int from = current.valid() ? current.get() : parent;
        UniqueFd next(::openat(from, name.c_str(), kFolderFlags));
        // EEXIST means that the name appeared since the first open; the second open, with the same
        // flags, still refuses it unless it is a folder. Any other mkdirat() failure leaves its
        // errno for the message below.
        if (!next.valid() && create && errno == ENOENT &&
            (::mkdirat(from, name.c_str(), 0700) == 0 || errno == EEXIST))
            next.reset(::openat(from, name.c_str(), kFolderFlags));
        struct stat st;
        if (!next.valid()) return entryError("open", folder.substr(0, end));
        if (::fstat(next.get(), &st) != 0) return entryError("examine", folder.substr(0, end));
        if (!trail_.empty()) trail_ += '/';
        trail_ += name;
        // Levels added before a later name fails stay on the trail without a held descriptor;
        // reopen() opens them when they are next wanted.
        ends_.push_back(trail_.size());
        identity_.emplace_back(st.st_dev, st.st_ino);
        current = std::move(next);
        if (end == folder.size()) break;
        begin = end + 1;
    }
    *fd = hold(ends_.size(), std::move(current));
    return Status();
}

}  // namespace store
