#ifndef STORE_BACKUP_RECORD_H_
#define STORE_BACKUP_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>

namespace store {

// How a backup relates to its chain. The codes are the ones the tools and the catalogue use.
enum class BackupType : int {
    kFull = 0,
    kIncremental = 1,   // the changes since the previous backup of its chain
    kDifferential = 2,  // the changes since its chain's full backup
};

// The backed-up container as the catalogue records it; the restore tool reads these as the backup's
// attributes.
struct ContainerInfo {
    std::string envType = "calvento";  // attribute "type"
    std::string sourceEid;             // the container's stable ID: chains are kept per sourceEid
    std::string parentEid;             // attribute "parent_eid": the node it lived on
    std::string veid;                  // attribute "veid": the container ID, decimal text
    std::string name;                  // attribute "name"
    std::string title;                 // attribute "title"
    std::string hostname;              // attribute "hostname"
    std::string parentEnvTitle;        // attribute "parent_env_title"
    std::string config;                // the container's configuration, KEY="value" lines as stored
};

// One backup of the catalogue.
struct BackupRecord {
    std::string id;
    int64_t created = 0;  // Unix seconds
    uint64_t size = 0;    // bytes of the archive
    BackupType type = BackupType::kFull;
    std::string baseId;  // the backup this one holds the changes since; empty for a full backup
    std::string fullId;  // the full backup that starts its chain; its own ID for a full backup
    int compression = 1;
    std::string description;
    ContainerInfo container;
};

// What decides whether a new backup continues its container's latest chain.
struct ChainRules {
    BackupType requested = BackupType::kFull;
    std::optional<int> chainLength;  // most backups after the full one in a chain
    std::optional<int> chainDays;    // most days since the chain's full backup
};

// The backup a new one will be, as the storage decided it from the catalogue and the rules.
struct BackupPlan {
    BackupType type = BackupType::kFull;
    std::string baseId;  // empty for a full backup
    std::string fullId;  // empty for a full backup (it starts its own chain)
};

}  // namespace store

#endif  // STORE_BACKUP_RECORD_H_
