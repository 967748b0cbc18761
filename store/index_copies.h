#ifndef STORE_INDEX_COPIES_H_
#define STORE_INDEX_COPIES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "store/archive_source.h"
#include "store/storage_core.h"

namespace store {

// Local copies of the entry indexes of a shared space, in the storage's home folder (indexes/<id>.db): SQLite
// reads an index by path, and a committed backup's index never changes, so a copy checked once against the
// backup's manifest stays good for as long as the backup is listed.

// The path of the copy of a listed backup's index, fetched first when there is none. A fetched index that
// does not match the digest its manifest recorded is refused and not kept.
base::Status fetchIndexCopy(const StorageCore& core, const std::string& id, std::string* path);
// Reads that copy (fetched first when missing); *size its size, when given.
base::Status readIndexCopy(const StorageCore& core, const std::string& id,
                           std::unique_ptr<ArchiveSource>* source, uint64_t* size);
// Keeps `staged` (a file of the home folder: the index a committed backup was written with) as the copy.
base::Status keepIndexCopy(const StorageCore& core, const std::string& staged, const std::string& id);
// Deletes the copy of a backup that is gone; nothing for a space that is local.
void dropIndexCopy(const StorageCore& core, const std::string& id);

}  // namespace store

#endif  // STORE_INDEX_COPIES_H_
