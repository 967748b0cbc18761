#include "store/storage_layout.h"

#include "store/backup_id.h"

namespace store {

StorageLayout::Entry StorageLayout::classify(const std::string& name, std::string* id) {
    for (auto [prefix, entry] : {std::make_pair(kPending, Entry::kPending),
                                 std::make_pair(kTrash, Entry::kTrash), std::make_pair("", Entry::kBackup)}) {
        std::string start(prefix);
        if (name.compare(0, start.size(), start) == 0 && isBackupId(name.substr(start.size()))) {
            *id = name.substr(start.size());
            return entry;
        }
    }
    return Entry::kOther;
}

}  // namespace store
