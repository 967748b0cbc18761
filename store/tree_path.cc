/*
 * Builds, joins, splits, orders and converts the relative paths that name a tree's entries, by
 * string work alone. Container paths and archive names are first brought to one spelling, on which
 * comparing and splitting rely. The root is the special case: its "." is no prefix of its
 * children's paths, so joining, splitting and comparing each test for it.
 */
#include "store/tree_path.h"

#include <algorithm>

#include "store/content_digest.h"

namespace store {

using base::ErrorCode;
using base::Status;

const char kTreeRoot[] = ".";

// Ranks '/' below other bytes, so that a folder's subtree stays together: "a/b" comes before
// "a-b", although '-' is the smaller byte.
int compareTreePaths(const std::string& a, const std::string& b) {
    // The root sorts before everything, though '.' does not sort before every byte.
    bool aRoot = a == kTreeRoot, bRoot = b == kTreeRoot;
    if (aRoot || bRoot) return static_cast<int>(bRoot) - static_cast<int>(aRoot);
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        // A name that ends here is a prefix of the other name, so it comes first.
        if (x == '/') return -1;
        if (y == '/') return 1;
        return x < y ? -1 : 1;
    }
    // One path begins the other, or both are equal; the shorter goes first, as "etc" must before
    // "etc/hosts".
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string childTreePath(const std::string& parent, const std::string& name) {
    return parent == kTreeRoot ? name : parent + '/' + name;
}

void splitTreePath(const std::string& path, std::string* parent, std::string* name) {
    if (path == kTreeRoot) {
        // The empty parent ends a climb from folder to folder, as in
        // RestoreRun::underFailedFolder().
        parent->clear();
        *name = path;
        return;
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *parent = kTreeRoot;
        *name = path;
    } else {
        *parent = path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

std::string treePathKey(const std::string& path) {
    const size_t kLongPath = 64;
    return path.size() <= kLongPath ? path : std::string(1, '\0') + ContentDigest::of(path);
}

std::string containerPath(const std::string& path) { return path == kTreeRoot ? "/" : '/' + path; }

Status treePathOf(const std::string& containerPath, std::string* path) {
    if (containerPath.empty()) return Status::error(ErrorCode::kInvalidArgument, "an empty path");
    path->clear();
    size_t begin = 0;
    // With a trailing slash, begin reaches the size and yields one last empty name, which is
    // dropped.
    while (begin <= containerPath.size()) {
        size_t end = containerPath.find('/', begin);
        if (end == std::string::npos) end = containerPath.size();
        std::string name = containerPath.substr(begin, end - begin);
        if (name == "..")
            return Status::error(ErrorCode::kInvalidArgument, "a path with \"..\": " + containerPath);
        if (!name.empty() && name != ".") {
            if (!path->empty()) *path += '/';
            *path += name;
        }
        begin = end + 1;
    }
    if (path->empty()) *path = kTreeRoot;
    return Status();
}

std::string treePathOfArchiveName(const char* name) {
    std::string path = name != nullptr ? name : "";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are gone by now, so "./" is already "." and "./etc/" ends as "etc".
    if (path.size() > 2 && path.compare(0, 2, "./") == 0) path.erase(0, 2);
    return path;
}

}  // namespace store
