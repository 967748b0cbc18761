#ifndef STORE_ARCHIVE_VERIFIER_H_
#define STORE_ARCHIVE_VERIFIER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/archive_source.h"

namespace store {

// Reads a backup's archive (`archive`) whole, as a restore would but writing nothing, and checks the contents
// of every file the backup holds against the digest its entry index recorded (at `indexPath`: the backup's
// own index). Damage found is filled into `problems` (paths as the container sees them); the status fails
// only when the archive can't be read to its end (a damaged stream, a wrong zstd checksum, a missing file).
// `progress` gets the archive bytes read so far. The archive file's own SHA-256 comes along in `stored`
// (`storedBytes` the bytes it covers), so that a check reads each archive once.
base::Status verifyArchive(const std::string& backupId, std::unique_ptr<ArchiveSource> archive,
                           const std::string& indexPath, const std::function<void(uint64_t)>& progress,
                           std::vector<std::string>* problems, std::string* stored, uint64_t* storedBytes);

}  // namespace store

#endif  // STORE_ARCHIVE_VERIFIER_H_
