#ifndef STORE_STORAGE_CHECK_H_
#define STORE_STORAGE_CHECK_H_

#include <cstdint>
#include <string>

#include "base/status.h"
#include "store/storage_layout.h"
#include "store/storage_space.h"

namespace store {

// What a check found wrong: `backupId` empty for the catalogue itself.
struct CheckProblem {
    std::string backupId;
    std::string what;
};

// What a check reports as it runs, on its thread.
class CheckObserver {
public:
    virtual ~CheckObserver() = default;
    virtual void problem(const CheckProblem& problem) = 0;
    // Bytes of data read so far of all there is to read.
    virtual void progress(uint64_t done, uint64_t total) = 0;
};

struct CheckSummary {
    uint64_t backups = 0;   // backup folders and records looked at
    uint64_t problems = 0;  // problems reported
};

// Checks a storage folder without changing anything in it, so that it may run while agents use the folder
// and backups land: the catalogue's integrity, catalogue records against the backups' folders and manifests,
// every chain complete (each base and full backup there), and the digests of every archive and index. With
// `readData` every archive is also decompressed (zstd checks its frames) and every file's contents checked
// against the digest its index recorded. A backup that lands or goes while the check runs may be reported as
// missing or unlisted. Fails (the check could not run) only when the folder can't be read at all.
base::Status checkStorage(const std::string& folder, bool readData, CheckObserver* observer,
                          CheckSummary* summary);
// The same for a storage whose data lies in `space` and its catalogue in the local folder `home`; an entry
// index read with the data is copied into home's staging folder for the time of its check.
base::Status checkStorage(const StorageSpace& space, const StorageLayout& home, bool readData,
                          CheckObserver* observer, CheckSummary* summary);

}  // namespace store

#endif  // STORE_STORAGE_CHECK_H_
