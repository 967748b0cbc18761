/*
 * Removes a tree depth first with an explicit stack instead of recursion, so depth can't exhaust
 * the call stack. On entering a folder, emptyFiles() deletes all but its subfolders and notes
 * those; the loop then descends into them one by one. A folder with none left is removed through a
 * descriptor of the folder holding it. Entries that vanish meanwhile count as removed.
 */
#include "store/tree_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "store/folder_chain.h"
#include "store/tree_path.h"

namespace store {

using base::ErrorCode;
using base::Status;
using base::systemError;
using base::UniqueFd;

namespace {

// A folder being emptied: the folders in it still to remove.
struct Emptying {
    // Lets the way back up cut the current path instead of storing a full path per level.
    size_t pathSize;  // of the path of the folder holding it (0: the root)
    std::vector<std::string> folders;
    size_t next = 0;
};

// Deletes what the open folder holds but folders, which it lists in `emptying`.
Status emptyFiles(int fd, const std::string& path, const std::string& where, Emptying* emptying) {
    std::vector<std::string> names;
    Status status = readFolderNames(
        fd, path, []() { return Status(); }, &names);
    if (!status.ok()) return Status::error(status.code(), status.message() + " in " + where);
    for (std::string& name : names) {
        // Deleting without asking for the kind first saves a stat: on Linux a folder answers
        // EISDIR and is kept for later.
        if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR)
            return systemError("can't delete " + containerPath(childTreePath(path, name)) + " in " + where);
        emptying->folders.push_back(std::move(name));
    }
    return Status();
}

}  // namespace

Status removeDeepTree(const std::string& path, const std::atomic<bool>* stop) {
    // A symlink at the path itself goes here, its target untouched.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status();
    if (errno != EISDIR) return systemError("can't delete " + path);
    // Should a symlink have taken the folder's place since the unlink, O_NOFOLLOW makes the open
    // fail instead of emptying its target.
    UniqueFd root(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid()) return errno == ENOENT ? Status() : systemError("can't open " + path);
    Emptying top;
    top.pathSize = 0;
    Status status = emptyFiles(root.get(), kTreeRoot, path, &top);
    if (!status.ok()) return status;
    FolderChain chain(std::move(root));
    std::vector<Emptying> stack;
    stack.push_back(std::move(top));
    std::string current = kTreeRoot;  // the folder being emptied
    while (!stack.empty()) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed))
            return Status::error(ErrorCode::kCancelled, "the removal of " + path + " was stopped");
        // This reference holds only until the push or pop below, so nothing may use it after
        // either.
        Emptying& folder = stack.back();
        if (folder.next < folder.folders.size()) {
            std::string child = childTreePath(current, folder.folders[folder.next++]);
            int fd;
            status = chain.open(child, &fd);
            // Already gone; `next` has moved on, so the loop goes to its sibling.
            if (status.is(ErrorCode::kNotFound)) continue;
            Emptying emptying;
            emptying.pathSize = current == kTreeRoot ? 0 : current.size();
            if (status.ok()) status = emptyFiles(fd, child, path, &emptying);
            if (!status.ok()) return status;
            stack.push_back(std::move(emptying));
            current = std::move(child);
            continue;
        }
        // Empty now: it goes from the folder holding it.
        std::string emptied = std::move(current);
        // Leaving "a/b", pathSize is 1 and gives "a"; leaving "a", it is 0 and the empty result
        // becomes the root.
        current = emptied.substr(0, folder.pathSize);
        if (current.empty()) current = kTreeRoot;
        stack.pop_back();
        // The root has no holding folder open here, so it is removed by its path after the loop.
        if (stack.empty()) break;
        int fd;
        status = chain.open(current, &fd);
        // If the holding folder is gone, so is the emptied one.
        if (status.is(ErrorCode::kNotFound)) continue;
        if (!status.ok()) return status;
        std::string parentPath, childName;
        splitTreePath(emptied, &parentPath, &childName);
        if (::unlinkat(fd, childName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            return systemError("can't delete " + containerPath(emptied) + " in " + path);
    }
    if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return Status();
    return systemError("can't delete " + path);
}

}  // namespace store
