#ifndef STORE_METADATA_WARMER_H_
#define STORE_METADATA_WARMER_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "store/tree_path.h"

namespace store {

// What the warmer read of one folder: its identity when read, and its entries sorted by name, each as
// fstatat(AT_SYMLINK_NOFOLLOW) found it.
struct FolderListing {
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> names;
    std::vector<struct stat> stats;  // names[i]'s
};

// Reads a tree's metadata into the kernel's caches, each folder's listing and each entry's inode, on a few
// threads of its own, for a walk that reads it one entry at a time: on a cold cache the walk's calls wait for
// the disk one after another, while these keep several reads in flight, so that the walk mostly finds what
// it asks for cached. It also holds the listings of the folders just ahead of the walk (a bounded number of
// entries), for the walk to take rather than read them again. It follows no symbolic link and stays on the
// root's file system. Destroying it stops it.
class MetadataWarmer {
public:
    MetadataWarmer(const std::string& root, dev_t device);
    ~MetadataWarmer();
    MetadataWarmer(const MetadataWarmer&) = delete;
    MetadataWarmer& operator=(const MetadataWarmer&) = delete;

    // Hands over the listing of the folder at the tree path `folder` when it is held. The walk takes its
    // folders in canonical order: the listings of the folders before `folder` are dropped, and none before
    // it is held any more.
    bool take(const std::string& folder, FolderListing* listing);

private:
    struct InTreeOrder {
        bool operator()(const std::string& a, const std::string& b) const {
            return compareTreePaths(a, b) < 0;
        }
    };

    void work();
    void warm(const std::string& folder);
    // Keeps the listing of `folder` for the walk when it is still ahead of it and there is room.
    void hold(const std::string& folder, FolderListing listing);

    const std::string root_;
    const base::UniqueFd rootFd_;
    const dev_t device_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> folders_;                        // to read, deepest last; guarded by mutex_
    int busy_ = 0;                                            // threads reading a folder; guarded by mutex_
    bool stopping_ = false;                                   // guarded by mutex_
    std::map<std::string, FolderListing, InTreeOrder> held_;  // guarded by mutex_
    size_t heldEntries_ = 0;                                  // in held_; guarded by mutex_
    std::string taken_ = kTreeRoot;                           // the walk's last folder; guarded by mutex_
    std::vector<std::thread> threads_;
};

}  // namespace store

#endif  // STORE_METADATA_WARMER_H_
