#ifndef AGENT_CORE_STORAGE_FOLDERS_H_
#define AGENT_CORE_STORAGE_FOLDERS_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/node/storage_config.h"
#include "base/status.h"
#include "krl.pb.h"
#include "store/pool_location.h"
#include "store/storage.h"

namespace kragent {

// The login a storage on a share or in a pool is reached with; the password is wiped from memory when it
// goes.
struct StorageLogin {
    StorageLogin() = default;
    StorageLogin(const StorageLogin&) = default;
    StorageLogin& operator=(const StorageLogin&) = default;
    ~StorageLogin();

    std::string login;
    std::string password;
};

// The backup storages this agent has opened, each opened once per process (per location and login) and
// shared by the requests that use it. A local folder is opened in place; a share or a Ceph pool
// (agent/core/remote_space.h) with its login, its catalogue kept in a folder of its own under
// `shareCatalogues`. Thread-safe.
class StorageFolders {
public:
    StorageFolders(std::string shareCatalogues, store::PoolSettings pools)
        : shareCatalogues_(std::move(shareCatalogues)), pools_(std::move(pools)) {}

    base::Status open(const std::string& folder, const StorageLogin& login,
                      std::shared_ptr<store::Storage>* storage);
    // Like open, for requests that only read or remove: a folder that does not exist is not made, since it
    // is a mistyped or unmounted path rather than an empty storage (kNotFound).
    base::Status openExisting(const std::string& folder, const StorageLogin& login,
                              std::shared_ptr<store::Storage>* storage);

private:
    base::Status openLocked(const std::string& folder, const StorageLogin& login, bool create,
                            std::shared_ptr<store::Storage>* storage);
    base::Status openRemote(const std::string& folder, const StorageLogin& login, bool create,
                            std::unique_ptr<store::Storage>* storage);

    const std::string shareCatalogues_;
    const store::PoolSettings pools_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<store::Storage>> open_;  // guarded by mutex_
};

// The local folder (under `shareCatalogues`) that keeps the catalogue of the remote location `folder`
// (normalised).
std::string shareCatalogueFolder(const std::string& shareCatalogues, const std::string& folder);

// The folder a request's backups are kept in: the custom folder the request gives, else the node's
// configured one, normalised (normalizeStorageFolder); and the login that reaches it when it is a share:
// the one the request gives, else the configured one when the configuration names the same location.
base::Status storageFolderFor(const StorageConfigStore& config, const krl::wire::DSConfiguration* custom,
                              std::string* folder, StorageLogin* login = nullptr);

// The existing storage folder that a request which reads or removes backups names (storageFolderFor,
// then openExisting).
base::Status openRequestedStorage(const StorageConfigStore& config, StorageFolders& folders,
                                  const krl::wire::DSConfiguration* custom,
                                  std::shared_ptr<store::Storage>* storage);

}  // namespace kragent

#endif  // AGENT_CORE_STORAGE_FOLDERS_H_
