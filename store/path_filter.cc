/*
 * Decides, entry by entry, what a walk takes from a tree. Creation turns the given paths into
 * sorted sets of tree paths, and each check combines those sets with the verdict on the parent
 * folder, so a walk must go from the top down, starting with the root's verdict.
 */
#include "store/path_filter.h"

#include "store/tree_path.h"

namespace store {

using base::Status;

namespace {

Status treePaths(const std::vector<std::string>& paths, std::set<std::string>* out) {
    for (const std::string& path : paths) {
        std::string treePath;
        Status status = treePathOf(path, &treePath);
        if (!status.ok()) return status;
        out->insert(treePath);
    }
    return Status();
}

}  // namespace

Status PathFilter::create(const std::vector<std::string>& includes, const std::vector<std::string>& excludes,
                          PathFilter* filter) {
    *filter = PathFilter();
    Status status = treePaths(includes, &filter->includes_);
    if (status.ok()) status = treePaths(excludes, &filter->excludes_);
    if (!status.ok()) return status;
    filter->includesAll_ = filter->includes_.empty() || filter->includes_.count(kTreeRoot) > 0;
    filter->excludesAll_ = filter->excludes_.count(kTreeRoot) > 0;
    return Status();
}

PathFilter::Verdict PathFilter::check(const std::string& path, Verdict parent) const {
    // Excluded folders are never entered, so only the path itself needs looking up.
    if (excludesAll_ || excludes_.count(path) > 0) return Verdict::kSkip;
    if (parent == Verdict::kInside || includes_.count(path) > 0) return Verdict::kInside;
    // The includes below `path` sort right after "path/".
    std::string prefix = path + '/';
    // With a/b/c included, checking a/b searches from "a/b/" and finds it, giving kAncestor. The
    // slash keeps a sibling such as a/bc from matching.
    auto next = includes_.lower_bound(prefix);
    if (next != includes_.end() && next->compare(0, prefix.size(), prefix) == 0) return Verdict::kAncestor;
    return Verdict::kSkip;
}

}  // namespace store
