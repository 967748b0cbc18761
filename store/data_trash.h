#ifndef STORE_DATA_TRASH_H_
#define STORE_DATA_TRASH_H_

#include <string>
#include <vector>

#include "base/status.h"
#include "store/storage_layout.h"
#include "store/storage_space.h"

namespace store {

// Moves data (`from`, a name in the layout) to its trash name while `guard` holds
// (StorageSpace::renameGuarded); *moved is false when there was none (a record whose data went missing).
base::Status moveToTrash(const StorageSpace& space, const std::string& from, const std::string& id,
                         RenameGuard* guard, bool* moved);

// Deletes trashed data outside the catalogue's transaction, so that other writers need not wait for it.
// What fails to go now goes at the next open: a trash folder without a record is always deleted.
void emptyTrash(const StorageSpace& space, const std::vector<std::string>& trashed);

}  // namespace store

#endif  // STORE_DATA_TRASH_H_
