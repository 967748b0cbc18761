/*
 * Eight threads list folders and stat their entries ahead of a walk, sharing one stack of folders
 * under mutex_. work() pops a folder and runs warm() without the lock; warm() pushes the
 * subfolders it finds and offers the listing to hold(). The walk's take() collects a listing and
 * moves the mark that makes hold() refuse folders already passed. The threads end when the stack
 * is empty and none is busy, or at destruction.
 */
#include "store/metadata_warmer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "store/open_beneath.h"

namespace store {

namespace {

// Reads the disk keeps in flight at once; the threads mostly wait.
constexpr int kThreads = 8;
// The entries of the listings held for the walk (about 200 bytes each).
constexpr size_t kHeldEntries = 65536;

}  // namespace

MetadataWarmer::MetadataWarmer(const std::string& root, dev_t device)
    : root_(root),
      rootFd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)),
      device_(device) {
    // Without a root no thread starts, and take() just finds nothing.
    if (!rootFd_.valid()) return;
    folders_.push_back("");
    for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { work(); });
}

MetadataWarmer::~MetadataWarmer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void MetadataWarmer::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // An empty stack alone doesn't end a thread: a busy one may still push subfolders, which
        // warm() does before busy_ drops.
        wake_.wait(lock, [this] { return stopping_ || !folders_.empty() || busy_ == 0; });
        if (stopping_ || folders_.empty()) break;
        // Deepest first, as the walk goes.
        std::string folder = std::move(folders_.back());
        folders_.pop_back();
        ++busy_;
        lock.unlock();
        warm(folder);
        lock.lock();
        --busy_;
        wake_.notify_all();
    }
    // Nothing left to read, or stopping: the other threads end too.
    wake_.notify_all();
}

void MetadataWarmer::warm(const std::string& folder) {
    base::UniqueFd fd;
    if (folder.empty()) {
        // closedir() closes the descriptor it is given, so the root is read through a duplicate
        // and rootFd_ stays open for openBeneath().
        fd = base::UniqueFd(::fcntl(rootFd_.get(), F_DUPFD_CLOEXEC, 0));
    } else if (!openBeneath(rootFd_.get(), root_, folder, O_RDONLY | O_DIRECTORY, &fd).ok()) {
        return;
    }
    DIR* dir = fd.valid() ? ::fdopendir(fd.get()) : nullptr;
    if (dir == nullptr) return;
    // The DIR owns the descriptor from here; keeping it in `fd` too would close it twice.
    const int dirFd = fd.release();
    // The root was listed before the warmer started; a listing that missed an entry for another reason than
    // its removal is left to the walk, which reports the error.
    bool whole = !folder.empty();
    struct stat self;
    if (::fstat(dirFd, &self) != 0) whole = false;
    std::vector<std::pair<std::string, struct stat>> entries;
    std::vector<std::string> found;
    size_t read = 0;
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) whole = false;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry removed since readdir() is left out of `read` as well, so the listing still
            // counts as whole.
            if (errno != ENOENT) whole = false;
            continue;
        }
        // A mount point is listed like any other entry but not descended into.
        if (S_ISDIR(st.st_mode) && st.st_dev == device_)
            found.push_back(folder.empty() ? name : folder + "/" + name);
        if (whole && entries.size() < kHeldEntries) entries.emplace_back(name, st);
        if ((++read & 255) == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                whole = false;
                break;
            }
        }
    }
    ::closedir(dir);
    // The counts differ when the folder outgrew the limit: with 70000 entries read, only 65536
    // were kept, so nothing is held.
    if (whole && entries.size() == read) {
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        FolderListing listing;
        listing.device = self.st_dev;
        listing.inode = self.st_ino;
        listing.names.reserve(entries.size());
        listing.stats.reserve(entries.size());
        for (auto& [name, st] : entries) {
            listing.names.push_back(std::move(name));
            listing.stats.push_back(st);
        }
        hold(folder, std::move(listing));
    }
    // In the walk's order: the first by name is read first.
    std::sort(found.begin(), found.end());
    std::lock_guard<std::mutex> lock(mutex_);
    // Pushed in reverse because work() pops from the back: a, b, c go in as c, b, a, and a comes
    // out first.
    folders_.insert(folders_.end(), found.rbegin(), found.rend());
    wake_.notify_all();
}

void MetadataWarmer::hold(const std::string& folder, FolderListing listing) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 65000 entries held, a listing of 600 would make 65600, over 65536, and is dropped; the
    // kernel's caches are warmed all the same.
    if (heldEntries_ + listing.names.size() > kHeldEntries || compareTreePaths(folder, taken_) <= 0) return;
    heldEntries_ += listing.names.size();
    held_.emplace(folder, std::move(listing));
}

bool MetadataWarmer::take(const std::string& folder, FolderListing* listing) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set even when nothing is held, so that a thread still reading this folder can't store its
    // listing too late.
    taken_ = folder;
    bool found = false;
    const auto end = held_.upper_bound(folder);
    for (auto it = held_.begin(); it != end; it = held_.erase(it)) {
        // Subtracted before the move below empties `names`.
        heldEntries_ -= it->second.names.size();
        if (it->first == folder) {
            *listing = std::move(it->second);
            found = true;
        }
    }
    return found;
}

}  // namespace store
