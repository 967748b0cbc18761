#include "agent/core/agent_core.h"

#include <utility>

#include "agent/base/log.h"
#include "agent/node/container_move.h"

namespace kragent {
using base::Status;

namespace {

// Enough for every client a node serves, small enough to keep in memory (a few hundred bytes each).
constexpr size_t kThrottledAddresses = 10000;

}  // namespace

AgentCore::AgentCore(const NodeLayout& layout, const NodeSettings& settings)
    : layout(layout),
      settings(settings),
      users(layout.users()),
      passwordChecks(settings.access.loginQueue),
      loginThrottle(settings.access, kThrottledAddresses),
      sessions(settings.access),
      oneTime(settings.access.oneTimeCredentials),
      storageFolders(layout.shareCatalogues(), settings.pools) {}

Status AgentCore::open(const NodeLayout& layout, std::vector<std::string> listen, FaultSwitch faults,
                       std::unique_ptr<AgentCore>* core) {
    NodeSettings settings;
    Status status = loadNodeSettings(layout.nodeConf(), &settings);
    if (!status.ok()) return status;
    std::unique_ptr<AgentCore> made(new AgentCore(layout, settings));
    made->listen = std::move(listen);
    made->faults = std::move(faults);
    status = EidRegistry::open(layout, &made->eids);
    // Before anything lists the containers: a move that a stop interrupted is finished or undone.
    if (status.ok()) status = recoverContainerMoves(layout, *made->eids);
    if (status.ok()) status = NodeKey::loadOrCreate(layout.nodeKey(), &made->key);
    if (status.ok()) status = loadTlsIdentity(layout, made->settings, &made->tls);
    if (!status.ok()) return status;
    made->storage.reset(new StorageConfigStore(layout.storageConf(), layout.backups(), *made->key));
    // A damaged storage configuration is found now rather than by the first backup.
    StorageConfig config;
    status = made->storage->load(&config);
    if (status.ok())
        status = ServerGroup::open(layout, made->settings, made->eids->rootEid(), made->listen, made->tls,
                                   &made->group);
    if (!status.ok()) return status;
    // Opening the storage folder clears what a backup interrupted by a stop or a crash left there. A folder
    // that can't be opened now is no reason not to serve: the requests that need it will say why.
    std::string folder;
    StorageLogin login;
    std::shared_ptr<store::Storage> storage;
    Status opened = storageFolderFor(*made->storage, nullptr, &folder, &login);
    if (opened.ok()) opened = made->storageFolders.open(folder, login, &storage);
    if (!opened.ok()) logLine("backup storage not opened: " + opened.message());
    *core = std::move(made);
    return Status();
}

}  // namespace kragent
