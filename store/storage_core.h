#ifndef STORE_STORAGE_CORE_H_
#define STORE_STORAGE_CORE_H_

#include <memory>
#include <mutex>

#include "store/catalogue.h"
#include "store/storage.h"
#include "store/storage_layout.h"
#include "store/storage_space.h"

namespace store {

// What a storage and its pending backups share; a pending backup may outlive its storage.
//
// Every change that moves data in or out of place runs inside a catalogue write transaction, which also
// serialises it with other processes: a backup's folder is renamed into place and its record inserted in
// one transaction, removed ones leave for the trash as their records go, and pending folders are made and
// locked under it too. Whoever holds the transaction therefore sees data and records that agree, apart
// from the leftovers of a process that died, which it may clear.
struct StorageCore {
    StorageCore(std::unique_ptr<StorageSpace> space, StorageLayout home, StorageLog log)
        : space(std::move(space)), home(std::move(home)), log(std::move(log)) {}

    // Whether others may change the data without this catalogue's knowledge: the catalogue of a space that
    // is not a local folder is a local index of what the space holds, brought up to date before each use.
    bool shared() const { return !space->inPlace(); }

    const std::unique_ptr<StorageSpace> space;  // the backups' data
    // A local folder: the catalogue's, and for a shared space also the copies of entry indexes (which SQLite
    // reads by path) and the indexes being written. The same folder as the space when it is local.
    const StorageLayout home;
    const StorageLog log;  // what the storage repaired on its own

    // Under the mutex: the catalogue, or why there is none (a rebuild that failed leaves none until the next
    // rebuild succeeds).
    Status usable() const {
        if (catalogue) return Status();
        return Status::error(base::ErrorCode::kFailed, "the catalogue of " + space->where() +
                                                           " can't be opened since it was found damaged");
    }
    std::mutex mutex;  // serialises this process's use of the catalogue
    std::unique_ptr<Catalogue> catalogue;
};

}  // namespace store

#endif  // STORE_STORAGE_CORE_H_
