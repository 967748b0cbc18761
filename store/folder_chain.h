#ifndef STORE_FOLDER_CHAIN_H_
#define STORE_FOLDER_CHAIN_H_

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace store {

// Whether a failed call on an entry (errno) means that the entry was removed or replaced since it was found.
bool vanishedError(int error);

// The error of a failed call on the entry at `path` (a tree path): "can't <verb> /path: <reason>", with
// ErrorCode::kNotFound when the entry vanished.
base::Status entryError(const std::string& verb, const std::string& path);

// The names in the open folder `fd` (a tree path `path` for messages), without "." and "..", unsorted;
// `checkpoint` is called every few thousand names and an error from it ends the listing. `fd` stays open.
base::Status readFolderNames(int fd, const std::string& path, const std::function<base::Status()>& checkpoint,
                             std::vector<std::string>* names);

// Opens the folders of a tree by tree path, for paths that mostly come in canonical order or its reverse,
// with a small fixed number of descriptors whatever the tree's depth (paths may be far longer than PATH_MAX).
// It remembers the names and identities of the folders on the way to the deepest folder of the last paths
// (the trail) and keeps a few of them open: a folder is opened relative to the nearest open folder above it,
// name by name refusing symlinks, or by ".." from the nearest open folder below it when that folder's
// parent is still the one remembered. So a tree that changes meanwhile can't lead outside, and a walk costs
// about one open per folder. Used by one thread.
class FolderChain {
public:
    // The most descriptors held besides the root's.
    static const size_t kOpenFolders = 8;

    explicit FolderChain(base::UniqueFd root);
    FolderChain(const FolderChain&) = delete;
    FolderChain& operator=(const FolderChain&) = delete;

    // The open folder `folder` (a tree path; "." or "" is the root), valid until the next call. kNotFound
    // when it vanished.
    base::Status open(const std::string& folder, int* fd) { return walk(folder, false, fd); }
    // The same, creating missing folders (mode 0700) on the way; a symlink or file in the way is an error.
    base::Status make(const std::string& folder, int* fd) { return walk(folder, true, fd); }
    // Forgets the trail, so that the next call opens its folders again (after one was replaced).
    void reset();

private:
    struct Held {
        size_t level;  // 1 for a folder in the root
        base::UniqueFd fd;
    };

    base::Status walk(const std::string& folder, bool create, int* fd);
    // How many folders of the trail lead to `folder`, and whether `folder` is wholly on the trail.
    size_t commonLevels(const std::string& folder, bool* onTrail) const;
    void truncate(size_t levels);
    // Opens the folder of the trail at `level` (≥ 1) and holds it.
    base::Status reopen(size_t level, int* fd);
    bool climb(int from, size_t fromLevel, size_t level, base::UniqueFd* opened) const;
    int held(size_t level);
    int hold(size_t level, base::UniqueFd fd);
    std::string trailPath(size_t level) const { return trail_.substr(0, ends_[level - 1]); }
    std::string nameAt(size_t level) const;

    base::UniqueFd root_;
    std::string trail_;                              // the tree path of the deepest folder remembered
    std::vector<size_t> ends_;                       // where the name of each level ends in trail_
    std::vector<std::pair<dev_t, ino_t>> identity_;  // of each level's folder when it was last opened by name
    std::vector<Held> held_;                         // least recently used first
};

}  // namespace store

#endif  // STORE_FOLDER_CHAIN_H_
