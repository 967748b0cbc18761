#ifndef AGENT_NODE_STORAGE_CONFIG_H_
#define AGENT_NODE_STORAGE_CONFIG_H_

#include <mutex>
#include <string>

#include "agent/node/node_key.h"
#include "base/status.h"

namespace kragent {

// The kinds of storage folder; the numbers are what storage.conf holds.
enum class StorageKind {
    kLocal = 0,
    kShare = 1,  // a share reached with a login and password
};

// Where the node keeps its backups. The password is wiped from memory when the record goes.
struct StorageConfig {
    StorageConfig() = default;
    StorageConfig(const StorageConfig&) = default;
    StorageConfig& operator=(const StorageConfig&) = default;
    ~StorageConfig();

    StorageKind kind = StorageKind::kLocal;
    std::string path;
    bool hasLogin = false;
    std::string login;
    bool hasPassword = false;
    std::string password;
};

// A backup storage folder as it is stored and opened: an absolute path, without empty, "." or ".." parts
// (".." taken away with the part before it) and without a trailing '/'; or a network share in the form
// store/share_location.h keeps. A relative path is refused: it would depend on the agent's working folder.
base::Status normalizeStorageFolder(const std::string& path, std::string* normal);

// Keeps the storage configuration in storage.conf under the node's root (mode 0600), the password sealed with
// the node key. Without the file the configuration is the root's backups/ folder, local, no login.
// Thread-safe.
class StorageConfigStore {
public:
    StorageConfigStore(std::string path, std::string defaultPath, const NodeKey& key);

    // The configuration with its password opened.
    base::Status load(StorageConfig* config) const;
    // Replaces kind, path and login; the password only when `update.hasPassword`, else the kept one stays.
    base::Status update(const StorageConfig& given);

private:
    base::Status loadLocked(StorageConfig* config) const;

    const std::string path_;
    const std::string defaultPath_;
    const NodeKey& key_;
    mutable std::mutex mutex_;  // orders whole read-modify-write cycles
};

}  // namespace kragent

#endif  // AGENT_NODE_STORAGE_CONFIG_H_
