#ifndef STORE_TREE_PATH_H_
#define STORE_TREE_PATH_H_

#include <string>

#include "base/status.h"

namespace store {

// Paths of a tree's entries as the archive and the entry index spell them: relative to the tree's root, '/'
// between names, no leading or trailing slash ("etc/hosts"); the root itself is ".".
extern const char kTreeRoot[];

// The canonical order of a tree walk: depth first, each folder before its contents, the entries of a folder
// sorted bytewise by name. Negative, zero or positive like strcmp.
int compareTreePaths(const std::string& a, const std::string& b);

// The path of an entry named `name` in the folder `parent`.
std::string childTreePath(const std::string& parent, const std::string& name);

// The folder holding the entry and the entry's name: "etc/hosts" -> "etc", "hosts"; "etc" -> ".", "etc". The
// root's parent is "" and its name ".".
void splitTreePath(const std::string& path, std::string* parent, std::string* name);

// A key that stands for a tree path in memory: the path itself when short, else a digest of it, so that what
// a tree costs to hold stays proportional to its entries however deep they lie. Never equal to a tree path
// (they hold no NUL).
std::string treePathKey(const std::string& path);

// The path as the container sees it, for messages: "/etc/hosts", "/" for the root.
std::string containerPath(const std::string& path);

// The tree path of an archive entry's name: the root is "./", folders end in '/'. Names that are no tree path
// match no entry of an index, so they are never written.
std::string treePathOfArchiveName(const char* name);

// The tree path of a container path ("/etc/app/", "etc//app" -> "etc/app"; "/" -> "."); kInvalidArgument for
// an empty path or one with a ".." component.
base::Status treePathOf(const std::string& containerPath, std::string* path);

}  // namespace store

#endif  // STORE_TREE_PATH_H_
