#ifndef STORE_METADATA_WARMER_H_
#define STORE_METADATA_WARMER_H_

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace store {

// Reads a tree's metadata into the kernel's caches, each folder's listing and each entry's inode, on a few
// threads of its own, for a walk that reads it one entry at a time: on a cold cache the walk's calls wait for
// the disk one after another, while these keep several reads in flight, so that the walk mostly finds what
// it asks for cached. It only reads, dropping what it finds; it follows no symbolic link and stays on the
// root's file system. Destroying it stops it.
class MetadataWarmer {
public:
    MetadataWarmer(const std::string& root, dev_t device);
    ~MetadataWarmer();
    MetadataWarmer(const MetadataWarmer&) = delete;
    MetadataWarmer& operator=(const MetadataWarmer&) = delete;

private:
    void work();
    void warm(const std::string& folder);

    const std::string root_;
    const base::UniqueFd rootFd_;
    const dev_t device_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> folders_;  // to read, deepest last; guarded by mutex_
    int busy_ = 0;                      // threads reading a folder; guarded by mutex_
    bool stopping_ = false;             // guarded by mutex_
    std::vector<std::thread> threads_;
};

}  // namespace store

#endif  // STORE_METADATA_WARMER_H_
