#ifndef STORE_TREE_SWAP_H_
#define STORE_TREE_SWAP_H_

#include <string>

#include "base/status.h"

namespace store {

// Replacing a whole tree (a container's private folder) with one restored beside it, so that a crash or a
// failure at any point leaves either the old tree or the new one in place, never a mix:
//   1. createBuildFolder() makes an empty sibling folder ".restoring-<name>-<random>" to restore into;
//   2. swapIn() exchanges it with the tree in one rename, leaving the old tree aside for the caller to remove
//      (removeDeepTree()) when it likes, so that nobody waits for that;
//   3. removeSwapLeftovers(), run when the agent starts, removes what a crashed run left beside the tree.
// The parent folder must exist; everything runs on the caller's thread.

// Makes the build folder beside `path` (mode 0700) and fills its path.
base::Status createBuildFolder(const std::string& path, std::string* buildFolder);

// Puts the tree built at `buildFolder` in place of `path`, and fills `retired` with where the old tree now
// is (empty when there was none: the built tree just moved there). The built tree's data is synced first, in
// one sync of its file system, so that a crash after the swap finds it whole. On a file system without
// atomic exchange the old tree moves aside first (".retired-<name>") and removeSwapLeftovers() moves it back
// if the new one never arrived. An error means the old tree is still in place. The retired tree is a
// leftover as removeSwapLeftovers() knows them: a crash before it is gone leaves it to that.
base::Status swapIn(const std::string& buildFolder, const std::string& path, std::string* retired);

// Removes the build folders and old trees left beside `path` by runs that died, after moving an old tree
// back to `path` if a swap died half-way.
base::Status removeSwapLeftovers(const std::string& path);

}  // namespace store

#endif  // STORE_TREE_SWAP_H_
