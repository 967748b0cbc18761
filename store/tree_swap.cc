/*
 * Replaces a folder tree with one built beside it by renaming within the parent folder, so the
 * switch copies no file data. The caller creates the build folder, fills it, swaps it in and then
 * removes the old tree. Folder names carry all the state: the cleanup after a crash finds build
 * folders and old trees by name alone, so it must not run for a path while a build for it is under
 * way.
 */
#include "store/tree_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/unique_fd.h"
#include "store/folder_ops.h"
#include "store/tree_removal.h"

namespace store {

using base::ErrorCode;
using base::Status;
using base::systemError;

namespace {

// Trailing slashes go first: "/a/b/" gives "/a" and "b", "/b" gives "/" and "b", and a bare "b"
// gives "." and "b".
void splitPath(const std::string& path, std::string* parent, std::string* name) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    *parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : trimmed.substr(0, slash));
    *name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string buildPrefix(const std::string& name) { return ".restoring-" + name + "-"; }
std::string retiredName(const std::string& name) { return ".retired-" + name; }

}  // namespace

Status createBuildFolder(const std::string& path, std::string* buildFolder) {
    std::string parent, name;
    splitPath(path, &parent, &name);
    std::string pattern = parent + "/" + buildPrefix(name) + "XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) return systemError("can't create a folder beside " + path);
    *buildFolder = pattern;
    return Status();
}

Status swapIn(const std::string& buildFolder, const std::string& path, std::string* retired) {
    retired->clear();
    std::string parent, name;
    splitPath(path, &parent, &name);
    {
        base::UniqueFd built(::open(buildFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The sync has to come before any rename: otherwise a crash could keep the new name and
        // lose data behind it.
        if (!built.valid() || ::syncfs(built.get()) != 0) return systemError("can't sync " + buildFolder);
    }
    if (!pathExists(path)) {
        if (::rename(buildFolder.c_str(), path.c_str()) != 0) return systemError("can't move " + buildFolder);
        return syncFolder(parent);
    }
    if (::renameat2(AT_FDCWD, buildFolder.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
        *retired = buildFolder;  // now the old tree
        return syncFolder(parent);
    }
    // EINVAL comes from a file system that lacks the exchange flag, ENOSYS from a kernel without
    // the call.
    if (errno != EINVAL && errno != ENOSYS) return systemError("can't swap " + buildFolder + " and " + path);
    // No atomic exchange here: two renames, which removeSwapLeftovers() completes or undoes after a crash.
    const std::string aside = parent + "/" + retiredName(name);
    removeDeepTree(aside);
    if (::rename(path.c_str(), aside.c_str()) != 0) return systemError("can't move " + path);
    if (::rename(buildFolder.c_str(), path.c_str()) != 0) {
        // Taken before the rename back, which may overwrite errno.
        Status status = systemError("can't move " + buildFolder);
        ::rename(aside.c_str(), path.c_str());
        return status;
    }
    *retired = aside;
    return syncFolder(parent);
}

Status removeSwapLeftovers(const std::string& path) {
    std::string parent, name;
    splitPath(path, &parent, &name);
    const std::string retired = parent + "/" + retiredName(name);
    if (pathExists(retired)) {
        // A missing `path` means the crash fell between the two renames, so the old tree goes
        // back.
        if (!pathExists(path)) {
            if (::rename(retired.c_str(), path.c_str()) != 0)
                return systemError("can't move back " + retired);
        } else {
            Status status = removeDeepTree(retired);
            if (!status.ok()) return status;
        }
    }
    std::vector<std::string> names;
    Status status = listFolder(parent, &names);
    if (status.is(ErrorCode::kNotFound)) return Status();
    const std::string prefix = buildPrefix(name);
    // The exact length spares the builds of longer names: for "1" the prefix is ".restoring-1-"
    // (13 characters, 19 with the random part), which ".restoring-1-2-AbCdEf" of a sibling "1-2"
    // also starts with, but that has 21.
    for (size_t i = 0; status.ok() && i < names.size(); ++i)
        if (names[i].compare(0, prefix.size(), prefix) == 0 && names[i].size() == prefix.size() + 6)
            status = removeDeepTree(parent + "/" + names[i]);
    return status;
}

}  // namespace store
