#ifndef STORE_FOLDER_OPS_H_
#define STORE_FOLDER_OPS_H_

#include <string>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"

namespace store {

using base::Status;
using base::UniqueFd;

// Whether anything (a symbolic link too, not followed) has that path.
bool pathExists(const std::string& path);

// The names in a folder, without "." and "..".
Status listFolder(const std::string& folder, std::vector<std::string>* names);
// The same for the folder open as `fd` (its path `folder` for errors).
Status listOpenFolder(UniqueFd fd, const std::string& folder, std::vector<std::string>* names);

// Deletes the entry `name` of the open folder `parent` and everything under it, without following symbolic
// links; `path` names it in errors. An entry that is gone, or goes while this runs (another process
// deleting it too), is no error. One descriptor per level: for the shallow trees of a storage folder
// (store/tree_removal.h removes a container's tree of any depth).
Status removeTreeAt(int parent, const std::string& name, const std::string& path);

// Makes a folder's entries durable (after a rename into or out of it).
Status syncFolder(const std::string& folder);

// Makes the files and the entries of the folder open as `fd` durable; its files are opened relative to it,
// following no link.
Status syncFiles(int fd, const std::string& folder);

// Takes an exclusive lock on the open folder `fd` without waiting, held while *held stays open and dropped by
// the kernel when its process dies. *locked is false when another open of the folder holds it.
Status lockFolder(UniqueFd fd, const std::string& folder, UniqueFd* held, bool* locked);

}  // namespace store

#endif  // STORE_FOLDER_OPS_H_
