#include "store/data_trash.h"

#include <cerrno>
#include <cstdio>

#include "store/folder_ops.h"

namespace store {

using kragent::Status;
using kragent::systemError;

Status moveToTrash(const StorageLayout& layout, const std::string& from, const std::string& id, bool* moved) {
    std::string trash = layout.trashFolder(id);
    *moved = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::rename(from.c_str(), trash.c_str()) == 0) {
            *moved = true;
            return Status();
        }
        if (errno == ENOENT) return Status();
        if (errno != EEXIST && errno != ENOTEMPTY) break;
        // A stale trash of the same ID (an earlier deletion cut short) is in the way.
        Status status = removeTree(trash);
        if (!status.ok()) return status;
    }
    return systemError("can't move " + from);
}

void emptyTrash(const StorageLayout& layout, const std::vector<std::string>& trashed) {
    for (const std::string& id : trashed) removeTree(layout.trashFolder(id));
}

}  // namespace store
