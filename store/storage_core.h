#ifndef STORE_STORAGE_CORE_H_
#define STORE_STORAGE_CORE_H_

#include <memory>
#include <mutex>

#include "store/catalogue.h"
#include "store/storage.h"
#include "store/storage_layout.h"

namespace store {

// What a storage and its pending backups share; a pending backup may outlive its storage.
//
// Every change that moves data in or out of place runs inside a catalogue write transaction, which also
// serialises it with other processes: a backup's folder is renamed into place and its record inserted in
// one transaction, removed ones leave for the trash as their records go, and pending folders are made and
// locked under it too. Whoever holds the transaction therefore sees data and records that agree, apart
// from the leftovers of a process that died, which it may clear.
struct StorageCore {
    StorageCore(StorageLayout layout, StorageLog log) : layout(std::move(layout)), log(std::move(log)) {}

    const StorageLayout layout;
    const StorageLog log;  // what the storage repaired on its own

    // Under the mutex: the catalogue, or why there is none (a rebuild that failed leaves none until the next
    // rebuild succeeds).
    Status usable() const {
        if (catalogue) return Status();
        return Status::error(kragent::ErrorCode::kFailed, "the catalogue of " + layout.folder() +
                                                              " can't be opened since it was found damaged");
    }
    std::mutex mutex;  // serialises this process's use of the catalogue
    std::unique_ptr<Catalogue> catalogue;
};

}  // namespace store

#endif  // STORE_STORAGE_CORE_H_
