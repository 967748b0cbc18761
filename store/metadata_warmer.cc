/*
 * Walks a directory tree on several threads, listing folders and calling stat on their entries so
 * that the kernel caches the results. The constructor queues the root, and each worker pops a
 * folder, reads it unlocked and pushes the subfolders it found. The queue, the busy count and the
 * stop flag share one mutex, and the threads end when the queue is empty with no reader busy, or
 * when the destructor stops them.
 */
#include "store/metadata_warmer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "store/open_beneath.h"

namespace store {

namespace {

// Reads the disk keeps in flight at once; the threads mostly wait.
constexpr int kThreads = 8;

}  // namespace

MetadataWarmer::MetadataWarmer(const std::string& root, dev_t device)
    : root_(root),
      rootFd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)),
      device_(device) {
    // Without a root descriptor no thread starts, and the object merely does nothing.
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
        // An empty queue alone does not mean the end: a busy thread may still add subfolders.
        // warm() queues them before busy_ drops, so an empty queue with busy_ at 0 is final.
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
        // closedir() will close the descriptor it is given, so the root is read through a
        // duplicate; rootFd_ must stay open for the other folders.
        fd = base::UniqueFd(::fcntl(rootFd_.get(), F_DUPFD_CLOEXEC, 0));
    } else if (!openBeneath(rootFd_.get(), root_, folder, O_RDONLY | O_DIRECTORY, &fd).ok()) {
        return;
    }
    DIR* dir = fd.valid() ? ::fdopendir(fd.get()) : nullptr;
    if (dir == nullptr) return;
    // From here the DIR owns the descriptor; releasing it avoids a second close.
    const int dirFd = fd.release();
    std::vector<std::string> found;
    size_t read = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) && st.st_dev == device_)
            found.push_back(folder.empty() ? name : folder + "/" + name);
        // Looks at stopping_ once per 256 entries, to end soon in a huge folder without locking
        // for each entry: 600 entries give checks at 256 and 512.
        if ((++read & 255) == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
        }
    }
    ::closedir(dir);
    // In the walk's order: the first by name is read first.
    std::sort(found.begin(), found.end());
    std::lock_guard<std::mutex> lock(mutex_);
    // Inserted in reverse because work() takes from the back: a, b, c are queued as c, b, a, and a
    // is popped first.
    folders_.insert(folders_.end(), found.rbegin(), found.rend());
    wake_.notify_all();
}

}  // namespace store
