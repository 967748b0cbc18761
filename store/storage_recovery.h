#ifndef STORE_STORAGE_RECOVERY_H_
#define STORE_STORAGE_RECOVERY_H_

#include <memory>

#include "base/status.h"
#include "store/storage.h"
#include "store/storage_core.h"

namespace store {

// What opening a storage folder does to bring its catalogue and its data into agreement, whatever happened
// to them: the data's manifests are the truth, the catalogue an index of them.

// Opens the catalogue. One that is damaged (no database, or failing SQLite's integrity check) is set aside
// as catalogue.db.damaged-<UTC time> with its journal files, and a new one is made; so are the journal files
// of a catalogue that is gone, which SQLite would otherwise apply to the new one. A catalogue that can't be
// opened for another reason (busy, unreadable) fails the open: it is never set aside on a guess.
Status openCatalogue(const StorageLayout& layout, const StorageLog& log,
                     std::unique_ptr<Catalogue>* catalogue);

// Sorts out the data folder, in one write transaction: leftovers of a process that died go (unlocked
// pending data, trash), a backup folder with a valid manifest that no record lists is listed again, and one
// without is moved to the quarantine; under the storage's lock. Then every listed backup without a manifest
// (data written before manifests existed) gets one made from its record, outside the transaction.
Status reconcileStorage(StorageCore* core);

}  // namespace store

#endif  // STORE_STORAGE_RECOVERY_H_
