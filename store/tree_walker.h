#ifndef STORE_TREE_WALKER_H_
#define STORE_TREE_WALKER_H_

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/folder_chain.h"
#include "store/metadata_warmer.h"
#include "store/path_filter.h"

namespace store {

// An entry the walk found.
struct WalkEntry {
    std::string path;        // tree path; the root comes first as "."
    struct stat st;          // not following a symlink; a folder's from the opened folder
    std::string linkTarget;  // a symlink's target
};

// Walks a tree in canonical order (depth first, the entries of a folder sorted bytewise by name), never
// following a symlink (folders are opened relative to their parent, refusing symlinks, so that a tree that
// changes during the walk can't lead it outside) and staying on the root's file system: a folder of another
// one (a mount point) is an entry, its contents are not. Sockets are left out. Holds the sorted names of each
// folder on the current path, memory O(depth × largest folder), and a few descriptors whatever the depth
// (store/folder_chain.h). When examining entries waits for the disk, a MetadataWarmer reads the tree's
// metadata ahead on threads of its own, and the walk takes the listings it read rather than read them again
// (the warmer holds at most 65,536 entries ahead of the walk). Used by one thread.
class TreeWalker {
public:
    // Decides about an entry that can't be read (can't be examined, opened or listed): OK leaves it out with
    // its subtree and goes on; an error ends the walk with it.
    using ErrorPolicy = std::function<base::Status(const base::Status& error)>;
    // Called often (every few thousand names of a folder being listed); an error ends the walk with it.
    using Checkpoint = std::function<base::Status()>;

    TreeWalker(std::string root, const PathFilter& filter, ErrorPolicy onError, Checkpoint checkpoint);

    // The next entry; `found` turns false after the last. Entries that vanish while the walk runs are left
    // out; the root must be a readable folder.
    base::Status next(WalkEntry* entry, bool* found);
    // Reads the tree's metadata ahead from the start, rather than once the first entries' examination finds
    // them out of the caches; called before the first next().
    void warmAhead() { warmAhead_ = true; }

private:
    struct Folder {
        size_t pathSize;                 // of the path of the folder holding it (0: the root)
        std::vector<std::string> names;  // sorted
        std::vector<struct stat> stats;  // names[i]'s when the warmer read them, else empty
        size_t next = 0;
        PathFilter::Verdict verdict;
    };

    base::Status start(WalkEntry* entry);
    // Opens and lists the folder at `path` and makes it the current one. `entered` stays false when the
    // folder vanished or its error was ignored.
    base::Status enter(const std::string& path, PathFilter::Verdict verdict, struct stat* st, bool* entered);
    base::Status list(int fd, const std::string& path, std::vector<std::string>* names);
    // Times the examination of the entry `name` just examined from `before`, and again on a cached inode.
    void probe(int parentFd, const std::string& name, const struct timespec& before);

    std::string root_;
    const PathFilter& filter_;
    ErrorPolicy onError_;
    Checkpoint checkpoint_;
    bool started_ = false;
    dev_t rootDevice_ = 0;
    std::unique_ptr<FolderChain> chain_;
    std::vector<Folder> folders_;  // the current path, root first
    std::string path_;             // of the current folder
    // The first entries' examination tells whether metadata comes from the disk; then a warmer reads ahead.
    bool warmAhead_ = false;
    size_t probed_ = 0;
    int64_t firstNs_ = 0;  // the probed entries' first examination
    int64_t againNs_ = 0;  // and their second
    std::unique_ptr<MetadataWarmer> warmer_;
};

}  // namespace store

#endif  // STORE_TREE_WALKER_H_
