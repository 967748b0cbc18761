#ifndef KRL_KRL_TRANSFER_SCOPE_H_
#define KRL_KRL_TRANSFER_SCOPE_H_

#include <set>
#include <string>

#include "krl/krl_eid.h"
#include "krl/krl_env_config.h"

// The one transfer that one-time credentials are made for (KRLSystem::generatePass): the storage server lets
// the peer agent that logs in with them make these streams, each once, and nothing else.
struct KRLTransferScope {
    enum Direction { kStore, kFetch };

    Direction direction = kStore;
    KRLOptionalProperty<std::string> storageFolder;  // not set: the storage server's configured folder
    std::set<KRLEID> containers;                     // store: the containers whose backups it writes
    bool removeOldest = false;                       // store: then their older chains may go
    std::string removeBackupId;                      // store: then this backup may go; empty: none
    std::string backupId;                            // fetch: the backup it reads, with its chain
};

#endif  // KRL_KRL_TRANSFER_SCOPE_H_
