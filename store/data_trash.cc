/*
 * Deletes data in two steps: moveToTrash() renames it under the guard, and emptyTrash() later
 * removes what was renamed, by the same IDs.
 */
#include "store/data_trash.h"

namespace store {

using base::ErrorCode;
using base::Status;

Status moveToTrash(const StorageSpace& space, const std::string& from, const std::string& id,
                   RenameGuard* guard, bool* moved) {
    const std::string trash = StorageLayout::trash(id);
    *moved = false;
    for (int attempt = 0;; ++attempt) {
        bool inTheWay = false;
        Status status = space.renameGuarded(from, trash, guard, &inTheWay);
        if (status.ok()) {
            *moved = true;
            return Status();
        }
        if (status.is(ErrorCode::kNotFound)) return Status();
        // One retry only: if a trash is in the way again after the removal below, the rename's
        // error is returned.
        if (!inTheWay || attempt > 0) return status;
        // A stale trash of the same ID (an earlier deletion cut short) is in the way.
        status = space.remove(trash);
        if (!status.ok()) return status;
    }
}

void emptyTrash(const StorageSpace& space, const std::vector<std::string>& trashed) {
    // A failed removal is ignored, so the remaining IDs still get their turn.
    for (const std::string& id : trashed) space.remove(StorageLayout::trash(id));
}

}  // namespace store
