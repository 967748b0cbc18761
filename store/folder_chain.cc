#include "store/folder_chain.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "store/tree_path.h"

namespace store {

using kragent::ErrorCode;
using kragent::Status;
using kragent::UniqueFd;

bool vanishedError(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP; }

Status entryError(const std::string& verb, const std::string& path) {
    int error = errno;
    return Status::error(vanishedError(error) ? ErrorCode::kNotFound : ErrorCode::kFailed,
                         "can't " + verb + ' ' + containerPath(path) + ": " + std::strerror(error));
}

Status FolderChain::walk(const std::string& folder, bool create, int* fd) {
    std::vector<std::string> names;
    if (!folder.empty() && folder != kTreeRoot) {
        size_t begin = 0;
        for (;;) {
            size_t slash = folder.find('/', begin);
            names.push_back(folder.substr(begin, slash - begin));
            if (slash == std::string::npos) break;
            begin = slash + 1;
        }
    }
    size_t keep = 0;
    while (keep < chain_.size() && keep < names.size() && chain_[keep].name == names[keep]) ++keep;
    chain_.resize(keep);
    for (size_t i = keep; i < names.size(); ++i) {
        int parent = i == 0 ? root_.get() : chain_[i - 1].fd.get();
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd next(::openat(parent, names[i].c_str(), flags));
        if (!next.valid() && create && errno == ENOENT &&
            (::mkdirat(parent, names[i].c_str(), 0700) == 0 || errno == EEXIST))
            next.reset(::openat(parent, names[i].c_str(), flags));
        if (!next.valid()) {
            std::string path = names[0];
            for (size_t j = 1; j <= i; ++j) path += '/' + names[j];
            return entryError("open", path);
        }
        chain_.push_back(Open{names[i], std::move(next)});
    }
    *fd = chain_.empty() ? root_.get() : chain_.back().fd.get();
    return Status();
}

}  // namespace store
