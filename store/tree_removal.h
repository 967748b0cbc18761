#ifndef STORE_TREE_REMOVAL_H_
#define STORE_TREE_REMOVAL_H_

#include <atomic>
#include <string>

#include "base/status.h"

namespace store {

// Deletes the tree at `path` (a folder or any other entry) without following symlinks, whatever its depth
// and width: a few descriptors (store/folder_chain.h) and memory for the names of the folders on the way to
// the deepest one being emptied. A tree that is gone, or goes while this runs, is no error. Used by one
// thread. With `stop`, it ends with kCancelled, the tree partly removed, once that turns true (checked
// between folders), for a removal that may be left to a later run.
base::Status removeDeepTree(const std::string& path, const std::atomic<bool>* stop = nullptr);

}  // namespace store

#endif  // STORE_TREE_REMOVAL_H_
