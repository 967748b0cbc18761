#ifndef STORE_FOLDER_CHAIN_H_
#define STORE_FOLDER_CHAIN_H_

#include <string>
#include <vector>

#include "agent/base/status.h"
#include "agent/base/unique_fd.h"

namespace store {

// Whether a failed call on an entry (errno) means that the entry was removed or replaced since it was found.
bool vanishedError(int error);

// The error of a failed call on the entry at `path` (a tree path): "can't <verb> /path: <reason>", with
// ErrorCode::kNotFound when the entry vanished.
kragent::Status entryError(const std::string& verb, const std::string& path);

// Opens the folders of a tree for paths that come in canonical order. The folders of the previous path stay
// open, so that the next entry usually costs no open at all; each folder is opened relative to its parent,
// refusing symlinks, so that a tree that changes meanwhile can't lead outside. Used by one thread.
class FolderChain {
public:
    explicit FolderChain(kragent::UniqueFd root) : root_(std::move(root)) {}

    // The open folder `folder` (a tree path; "." or "" is the root). kNotFound when it vanished.
    kragent::Status open(const std::string& folder, int* fd) { return walk(folder, false, fd); }
    // The same, creating missing folders (mode 0700) on the way; a symlink or file in the way is an error.
    kragent::Status make(const std::string& folder, int* fd) { return walk(folder, true, fd); }
    // Forgets the open folders, so that the next call opens them again (after one was replaced).
    void reset() { chain_.clear(); }

private:
    kragent::Status walk(const std::string& folder, bool create, int* fd);

    struct Open {
        std::string name;
        kragent::UniqueFd fd;
    };

    kragent::UniqueFd root_;
    std::vector<Open> chain_;  // the folders below the root on the way to the last folder opened
};

}  // namespace store

#endif  // STORE_FOLDER_CHAIN_H_
