#ifndef KRL_KRL_AGENTS_H_
#define KRL_KRL_AGENTS_H_

#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "krl/krl_access_point.h"
#include "krl/krl_ds_configuration.h"
#include "krl/krl_eid.h"
#include "krl/krl_env.h"
#include "krl/krl_env_config.h"
#include "krl/krl_request_modificator.h"
#include "krl/krl_transfer_scope.h"

// Functionality agents: each is built from the target environment's EID and the access point that reaches
// it (the access provider), and sends its operations as requests to the agent behind that access point.
// An agent object is used from one thread at a time.

// The backup storage manager of a node.
class KRLDataStorageM {
public:
    virtual ~KRLDataStorageM() = default;
    // Fills configuration with the node's storage folder (without its password).
    virtual int32_t getStorageConfig(KRLDSConfiguration* configuration) = 0;
    // Stores the configuration as the node's storage folder.
    virtual int32_t setStorageConfig(const KRLDSConfiguration& configuration) = 0;
};

class KRLDataStorageMAgentT : public KRLDataStorageM, public KRLRequestModificatorImpl<KRLDataStorageM> {
public:
    KRLDataStorageMAgentT(const KRLEID& target, const KRLAccessPointPtr& provider);
    int32_t getStorageConfig(KRLDSConfiguration* configuration) override;
    int32_t setStorageConfig(const KRLDSConfiguration& configuration) override;

protected:
    KRLDataStorageM* interface() override { return this; }

private:
    KRLEID target_;
    KRLAccessPointPtr provider_;
};

// getInfo's flags: every description of each member.
constexpr int32_t KRL_GROUP_INFO_ALL = -1;

struct KRLServerGroupListOptions {
    std::string type;  // "generic": every member
};

// The server group the agent belongs to. Both operations block.
class KRLServerGroupAgent {
public:
    KRLServerGroupAgent(const KRLEID& target, const KRLAccessPointPtr& provider);
    // The members' root EIDs; 0 on success.
    int32_t getList(const KRLServerGroupListOptions& options, std::set<KRLEID>& members);
    // The members' node environments, in the group's order; flags KRL_GROUP_INFO_ALL asks for everything.
    // 0 on success.
    int32_t getInfo(const std::set<KRLEID>& members, int32_t flags, std::list<KRLEnvPtr>& envs);

private:
    KRLEID target_;
    KRLAccessPointPtr provider_;
};

// System services of a node.
class KRLSystem {
public:
    virtual ~KRLSystem() = default;
    // One-time credentials with which a peer agent may reach this agent once, for the transfer `scope`
    // names and nothing else; filled before handleFinish.
    virtual int32_t generatePass(KRLAuthName* credentials, const KRLEID& forEid,
                                 const KRLTransferScope& scope) = 0;
};

class KRLSystemAgent : public KRLSystem, public KRLRequestModificatorImpl<KRLSystem> {
public:
    KRLSystemAgent(const KRLEID& target, const KRLAccessPointPtr& provider);
    int32_t generatePass(KRLAuthName* credentials, const KRLEID& forEid,
                         const KRLTransferScope& scope) override;

protected:
    KRLSystem* interface() override { return this; }

private:
    KRLEID target_;
    KRLAccessPointPtr provider_;
};

// The environment manager of a node.
class KRAEnvM {
public:
    virtual ~KRAEnvM() = default;
    // Fills `envs` with the environments `eids` names, as the node knows them now (an unknown EID is left
    // out); `flags` KRL_GROUP_INFO_ALL asks for everything. Filled before handleFinish.
    virtual int32_t getEnvInfo(const std::set<KRLEID>& eids, std::list<KRLEnvPtr>& envs, int32_t flags) = 0;
};

class KRAEnvMAgent : public KRAEnvM, public KRLRequestModificatorImpl<KRAEnvM> {
public:
    KRAEnvMAgent(const KRLEID& target, const KRLAccessPointPtr& provider);
    int32_t getEnvInfo(const std::set<KRLEID>& eids, std::list<KRLEnvPtr>& envs, int32_t flags) override;

protected:
    KRAEnvM* interface() override { return this; }

private:
    KRLEID target_;
    KRLAccessPointPtr provider_;
};

// Moves containers of a node.
class KRAMigrator {
public:
    virtual ~KRAMigrator() = default;
    // Gives the container `eid` the container ID of `config` (its VEID); it keeps its EID, files and the rest
    // of its configuration. Refused when another container has that ID.
    virtual int32_t move(const KRLEID& eid, const boost::shared_ptr<KRAEnvConfig>& config) = 0;
};

class KRAMigratorAgent : public KRAMigrator, public KRLRequestModificatorImpl<KRAMigrator> {
public:
    KRAMigratorAgent(const KRLEID& target, const KRLAccessPointPtr& provider);
    int32_t move(const KRLEID& eid, const boost::shared_ptr<KRAEnvConfig>& config) override;

protected:
    KRAMigrator* interface() override { return this; }

private:
    KRLEID target_;
    KRLAccessPointPtr provider_;
};

#endif  // KRL_KRL_AGENTS_H_
