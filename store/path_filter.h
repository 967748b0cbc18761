#ifndef STORE_PATH_FILTER_H_
#define STORE_PATH_FILTER_H_

#include <set>
#include <string>
#include <vector>

#include "base/status.h"

namespace store {

// Which entries of a tree a backup takes. Without includes, everything but the excludes and their subtrees;
// with includes, only they and their subtrees, less the excludes, plus the folders that lead to them so that
// the backup stays a tree. The root is always taken. Paths are literal (no patterns).
class PathFilter {
public:
    enum class Verdict {
        kSkip,      // left out with its subtree
        kAncestor,  // a folder on the way to an include: taken, but only its entries on that way
        kInside,    // taken with everything below
    };

    // From container paths ("/etc/app"); kInvalidArgument names a malformed one.
    static base::Status create(const std::vector<std::string>& includes,
                               const std::vector<std::string>& excludes, PathFilter* filter);

    Verdict rootVerdict() const { return includesAll_ ? Verdict::kInside : Verdict::kAncestor; }
    // The verdict on an entry (a tree path) of a folder whose own verdict is `parent` (kAncestor or kInside).
    Verdict check(const std::string& path, Verdict parent) const;

private:
    std::set<std::string> includes_;
    std::set<std::string> excludes_;
    bool includesAll_ = true;
    bool excludesAll_ = false;
};

}  // namespace store

#endif  // STORE_PATH_FILTER_H_
