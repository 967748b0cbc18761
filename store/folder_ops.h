#ifndef STORE_FOLDER_OPS_H_
#define STORE_FOLDER_OPS_H_

#include <string>
#include <vector>

#include "agent/base/status.h"
#include "agent/base/unique_fd.h"

namespace store {

using kragent::Status;
using kragent::UniqueFd;

// Whether anything (a symbolic link too, not followed) has that path.
bool pathExists(const std::string& path);

// The names in a folder, without "." and "..".
Status listFolder(const std::string& folder, std::vector<std::string>* names);

// Deletes a tree without following symbolic links. A tree that is gone, or goes while this runs (another
// process deleting it too), is no error.
Status removeTree(const std::string& path);

// Makes a folder's entries durable (after a rename into or out of it).
Status syncFolder(const std::string& folder);

// Makes a folder's files and its entries durable.
Status syncFiles(const std::string& folder);

// Takes an exclusive lock on a folder without waiting, held while *fd stays open and dropped by the kernel
// when its process dies. *locked is false when another open of the folder holds it.
Status lockFolder(const std::string& folder, UniqueFd* fd, bool* locked);

}  // namespace store

#endif  // STORE_FOLDER_OPS_H_
