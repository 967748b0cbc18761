/*
 * Turns each agent call into one wire request and its reply back into the caller's types. A method
 * addresses the request to its target's EID, fills in the one part that names the operation, and
 * hands it to runRequest with the access point and a callback. The callback returns false if the
 * result lacks the expected part, and otherwise converts it into the caller's output. Calls that
 * read nothing from the reply pass nullptr instead. Some methods pass the mode from takeMode(),
 * the others a default KRLRequestMode.
 */
#include "krl/krl_agents.h"
#include "krl/request_runner.h"
#include "krl/wire_convert.h"

namespace {

krl::wire::Request requestFor(const KRLEID& target) {
    krl::wire::Request request;
    request.set_target_eid(target.toString());
    return request;
}

}  // namespace

KRLDataStorageMAgentT::KRLDataStorageMAgentT(const KRLEID& target, const KRLAccessPointPtr& provider)
    : target_(target), provider_(provider) {}

int32_t KRLDataStorageMAgentT::getStorageConfig(KRLDSConfiguration* configuration) {
    krl::wire::Request request = requestFor(target_);
    // The operation has no parameters; calling the mutable accessor is what marks it as present in
    // the request.
    request.mutable_get_storage_config();
    return runRequest(provider_, request, takeMode(), [configuration](krl::wire::Result& result) {
        if (!result.has_storage_config()) return false;
        // A null configuration is allowed: the reply must still carry one, but it is dropped.
        if (configuration != nullptr) dsConfigurationFromWire(result.storage_config(), *configuration);
        return true;
    });
}

int32_t KRLDataStorageMAgentT::setStorageConfig(const KRLDSConfiguration& configuration) {
    krl::wire::Request request = requestFor(target_);
    dsConfigurationToWire(configuration, *request.mutable_set_storage_config()->mutable_config());
    return runRequest(provider_, request, takeMode(), nullptr);
}

KRLServerGroupAgent::KRLServerGroupAgent(const KRLEID& target, const KRLAccessPointPtr& provider)
    : target_(target), provider_(provider) {}

// Adds to members without clearing it, so entries the caller already had stay, and an EID that is
// listed twice appears once.
int32_t KRLServerGroupAgent::getList(const KRLServerGroupListOptions& options, std::set<KRLEID>& members) {
    krl::wire::Request request = requestFor(target_);
    request.mutable_server_group_list()->set_type(options.type);
    return runRequest(provider_, request, KRLRequestMode(), [&members](krl::wire::Result& result) {
        if (!result.has_eid_list()) return false;
        for (const std::string& eid : result.eid_list().eids()) members.insert(KRLEID(eid));
        return true;
    });
}

// The unnamed number isn't sent. An empty members set still sends the request, with no EIDs in it.
int32_t KRLServerGroupAgent::getInfo(const std::set<KRLEID>& members, int32_t, std::list<KRLEnvPtr>& envs) {
    krl::wire::Request request = requestFor(target_);
    krl::wire::ServerGroupInfo* info = request.mutable_server_group_info();
    for (const KRLEID& member : members) info->add_eids(member.toString());
    return runRequest(provider_, request, KRLRequestMode(), [&envs](krl::wire::Result& result) {
        if (!result.has_envs()) return false;
        // Appends in reply order; a caller that reuses the list keeps the earlier environments in
        // front.
        for (const krl::wire::Env& env : result.envs().envs()) envs.push_back(envFromWire(env));
        return true;
    });
}

KRLSystemAgent::KRLSystemAgent(const KRLEID& target, const KRLAccessPointPtr& provider)
    : target_(target), provider_(provider) {}

// Asks for credentials for forEid, limited by scope, which travels in the same part of the
// request.
int32_t KRLSystemAgent::generatePass(KRLAuthName* credentials, const KRLEID& forEid,
                                     const KRLTransferScope& scope) {
    krl::wire::Request request = requestFor(target_);
    request.mutable_generate_pass()->set_for_eid(forEid.toString());
    transferScopeToWire(scope, *request.mutable_generate_pass()->mutable_scope());
    return runRequest(provider_, request, takeMode(), [credentials](krl::wire::Result& result) {
        if (!result.has_auth()) return false;
        // Stands in as the destination when the caller passes null, so the reply goes through the
        // same conversion either way.
        KRLAuthName received;
        authNameFromWire(*result.mutable_auth(), credentials != nullptr ? *credentials : received);
        return true;
    });
}

KRAEnvMAgent::KRAEnvMAgent(const KRLEID& target, const KRLAccessPointPtr& provider)
    : target_(target), provider_(provider) {}

// Like getInfo, appends to envs and leaves what was there, but passes the caller's flags on to the
// agent.
int32_t KRAEnvMAgent::getEnvInfo(const std::set<KRLEID>& eids, std::list<KRLEnvPtr>& envs, int32_t flags) {
    krl::wire::Request request = requestFor(target_);
    krl::wire::GetEnvInfo* info = request.mutable_get_env_info();
    for (const KRLEID& eid : eids) info->add_eids(eid.toString());
    info->set_flags(flags);
    return runRequest(provider_, request, takeMode(), [&envs](krl::wire::Result& result) {
        if (!result.has_envs()) return false;
        for (const krl::wire::Env& env : result.envs().envs()) envs.push_back(envFromWire(env));
        return true;
    });
}

KRAMigratorAgent::KRAMigratorAgent(const KRLEID& target, const KRLAccessPointPtr& provider)
    : target_(target), provider_(provider) {}

int32_t KRAMigratorAgent::move(const KRLEID& eid, const boost::shared_ptr<KRAEnvConfig>& config) {
    krl::wire::Request request = requestFor(target_);
    krl::wire::MoveEnv* move = request.mutable_move_env();
    move->set_eid(eid.toString());
    // Without a config the field stays unset, which the receiver can tell apart from a config with
    // default values.
    if (config) envConfigToWire(*config, *move->mutable_config());
    return runRequest(provider_, request, takeMode(), nullptr);
}

// A free function with no target of its own: the request goes to the root EID of the access point,
// so a null one has to be turned away before that is read. address and fingerprint are written
// only when the reply carries an access address; fingerprint may be null.
int32_t getConfigAgentAccessAddress(const KRLAccessPointPtr& accessPoint, const std::string& peerAddress,
                                    std::string& address, std::string* fingerprint) {
    if (!accessPoint) return KRL_ERR_DISCONNECTED;
    krl::wire::Request request = requestFor(accessPoint->getRootEID());
    request.mutable_get_access_address()->set_peer_address(peerAddress);
    return runRequest(accessPoint, request, KRLRequestMode(),
                      [&address, fingerprint](krl::wire::Result& result) {
                          if (!result.has_access_address()) return false;
                          address = result.access_address().address();
                          if (fingerprint != nullptr) *fingerprint = result.access_address().fingerprint();
                          return true;
                      });
}
