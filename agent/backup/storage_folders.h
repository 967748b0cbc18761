#ifndef AGENT_BACKUP_STORAGE_FOLDERS_H_
#define AGENT_BACKUP_STORAGE_FOLDERS_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/base/status.h"
#include "agent/node/storage_config.h"
#include "krl.pb.h"
#include "store/storage.h"

namespace kragent {

// The backup storage folders this agent has opened, each opened once per process and shared by the
// requests that use it. Thread-safe.
class StorageFolders {
public:
    Status open(const std::string& folder, std::shared_ptr<store::Storage>* storage);
    // Like open, for requests that only read or remove: a folder that does not exist is not made, since it
    // is a mistyped or unmounted path rather than an empty storage (kNotFound).
    Status openExisting(const std::string& folder, std::shared_ptr<store::Storage>* storage);

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<store::Storage>> open_;  // guarded by mutex_
};

// The folder a request's backups are kept in: the custom folder the request gives, else the node's
// configured one, normalised (normalizeStorageFolder).
Status storageFolderFor(const StorageConfigStore& config, const krl::wire::DSConfiguration* custom,
                        std::string* folder);

// The existing storage folder that a request which reads or removes backups names (storageFolderFor,
// then openExisting).
Status openRequestedStorage(const StorageConfigStore& config, StorageFolders& folders,
                            const krl::wire::DSConfiguration* custom,
                            std::shared_ptr<store::Storage>* storage);

}  // namespace kragent

#endif  // AGENT_BACKUP_STORAGE_FOLDERS_H_
