#ifndef STORE_INDEX_LOCATOR_H_
#define STORE_INDEX_LOCATOR_H_

#include <functional>
#include <string>

#include "base/status.h"

namespace store {

// Where the entry index of a backup lies, as a local path to open (Storage::checkedIndexPath, or a file
// received from a storage server); kNotFound when it has none.
using IndexLocator = std::function<base::Status(const std::string& backupId, std::string* path)>;

// The locator of a view held whole in one file (a transferred one, or a full backup's): every ID leads to
// it, and the reader refuses it for any backup but its own.
IndexLocator singleIndex(const std::string& path);

}  // namespace store

#endif  // STORE_INDEX_LOCATOR_H_
