/*
 * Carries out one decoded request: runRequest makes sure it is meant for this node and picks the
 * handler by the operation set in it. The handlers in this file serve the storage configuration,
 * one-time credentials, environments and the server group; backups and restores are passed on to
 * functions declared elsewhere. They work on the shared AgentCore, put what they have to answer
 * into the result and report success or failure as a status. Credentials take two steps:
 * transferScope ties them to one backup or restore, then generatePass has them issued.
 */
#include "agent/server/request_dispatcher.h"

#include <memory>
#include <set>
#include <vector>

#include "agent/backup/backup_entries.h"
#include "agent/backup/backup_queries.h"
#include "agent/backup/container_restore.h"
#include "agent/backup/node_backup.h"
#include "agent/backup/remove_backup_request.h"
#include "agent/backup/selective_restore.h"
#include "agent/base/log.h"
#include "agent/core/remote_space.h"
#include "agent/core/storage_folders.h"
#include "agent/node/container_move.h"
#include "agent/node/environments.h"
#include "agent/node/node_wire.h"
#include "proto/operation_name.h"

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

using krl::wire::Request;
using krl::wire::Result;

Status getStorageConfig(AgentCore& core, Result* result) {
    StorageConfig config;
    Status status = core.storage->load(&config);
    if (!status.ok()) return status;
    storageConfigToWire(config, result->mutable_storage_config());
    return Status();
}

Status setStorageConfig(AgentCore& core, const krl::wire::DSConfiguration& given) {
    StorageConfig update;
    Status status = storageConfigFromWire(given, &update);
    if (status.ok()) status = core.storage->update(update);
    if (status.ok()) {
        // Logged only once the update went through. The line says that a password was replaced but
        // leaves out its text.
        logLine("storage configuration changed: kind " + std::to_string(static_cast<int>(update.kind)) +
                ", path " + update.path + (update.hasLogin ? ", login " + update.login : ", no login") +
                (update.hasPassword ? ", password replaced" : ""));
    }
    return status;
}

// The transfer that one-time credentials are made for, as the tool planned it. A backup's storage folder is
// made now, on this request's word, since the peer's session may make none.
Status transferScope(AgentCore& core, const krl::wire::TransferScope& wire,
                     std::shared_ptr<TransferScope>* scope) {
    std::set<std::string> containers(wire.store().source_eids().begin(), wire.store().source_eids().end());
    // An empty ID names no container. A request whose only ID is empty ends up with an empty set
    // and is refused below unless it names a backup to fetch; an ID given twice counts once.
    containers.erase(std::string());
    bool fetch = wire.has_fetch() && !wire.fetch().backup_id().empty();
    if (!fetch && containers.empty()) {
        return Status::error(
            ErrorCode::kInvalidArgument,
            "one-time credentials are made for one backup or restore; the request names none");
    }
    krl::wire::DSConfiguration custom;
    custom.set_path(wire.storage_folder());
    std::string folder;
    StorageLogin login;
    // A request without a folder passes null, which keeps it apart from one that gives an empty
    // path.
    Status status =
        storageFolderFor(*core.storage, wire.has_storage_folder() ? &custom : nullptr, &folder, &login);
    if (!status.ok()) return status;
    // A fetch takes precedence: if the request names both a backup and containers, the scope
    // covers the fetch alone. The folder isn't opened for it, since there is nothing to make for a
    // restore.
    if (fetch) {
        *scope = TransferScope::forFetch(folder, wire.fetch().backup_id());
        return Status();
    }
    // A share or pool named for this run alone comes with its login in the transfer itself, which opens it
    // then.
    std::shared_ptr<store::Storage> storage;
    // A local folder is opened with or without a login, a remote one only when a login came with
    // it. For a remote folder without one, status still holds the success from above and the scope
    // is made unopened. The opened storage is not used any further here; what counts is that
    // opening it worked.
    if (!isRemoteLocation(folder) || !login.login.empty())
        status = core.storageFolders.open(folder, login, &storage);
    if (status.ok()) {
        *scope = TransferScope::forStore(folder, std::move(containers), wire.store().remove_older_chains(),
                                         wire.store().remove_backup_id());
    }
    return status;
}

Status generatePass(AgentCore& core, const krl::wire::GeneratePass& request, Result* result) {
    std::shared_ptr<TransferScope> scope;
    // Comes before anything is generated, so a request that names no transfer, or whose folder
    // can't be opened, leaves no credentials behind.
    Status status = transferScope(core, request.scope(), &scope);
    if (!status.ok()) return status;
    krl::wire::AuthName* auth = result->mutable_auth();
    auth->set_has_login(true);
    // The login and password are written straight into the result. The scope is handed over with
    // them and comes back out in LoginChecks, when a client logs in with these credentials.
    return core.oneTime.generate(std::move(scope), auth->mutable_login(), auth->mutable_password());
}

Status getAccessAddress(const AgentCore& core, Result* result) {
    if (core.listen.empty()) {
        return Status::error(ErrorCode::kNotFound, "the agent listens on no network address");
    }
    // Only the first address is told: an agent listening on A and B answers with A. The
    // fingerprint goes along in the same answer.
    result->mutable_access_address()->set_address(core.listen.front());
    result->mutable_access_address()->set_fingerprint(core.tls.fingerprint);
    return Status();
}

// For a reach other than kGroup, or on a node without a group, the answer holds just what
// listEnvironments found on this node.
Status getEnvironments(AgentCore& core, Reach reach, Result* result) {
    std::vector<Environment> envs;
    Status status = listEnvironments(core.layout, core.settings, *core.eids, &envs);
    if (!status.ok()) return status;
    // A client reaches the other members' environments through this node, so it must know them.
    if (reach == Reach::kGroup && core.group) core.group->appendMemberEnvironments(&envs);
    environmentsToWire(envs, result->mutable_envs());
    return Status();
}

Status serverGroupList(AgentCore& core, const krl::wire::ServerGroupList& request, Result* result) {
    if (!core.group) return Status::error(ErrorCode::kNotFound, "the node belongs to no server group");
    // An unknown type is an error rather than an empty list, which would look like a group without
    // members.
    if (request.type() != "generic") {
        return Status::error(ErrorCode::kInvalidArgument,
                             "unknown server group list type \"" + request.type() + "\"");
    }
    for (const std::string& eid : core.group->list()) result->mutable_eid_list()->add_eids(eid);
    return Status();
}

Status serverGroupInfo(AgentCore& core, const krl::wire::ServerGroupInfo& request, Result* result) {
    if (!core.group) return Status::error(ErrorCode::kNotFound, "the node belongs to no server group");
    std::vector<Environment> envs;
    // Asks the group for the IDs as given, in their order and with any duplicates, while
    // getEnvInfo searches this node's own list.
    Status status =
        core.group->info(std::vector<std::string>(request.eids().begin(), request.eids().end()), &envs);
    if (status.ok()) environmentsToWire(envs, result->mutable_envs());
    return status;
}

Status getEnvInfo(AgentCore& core, const krl::wire::GetEnvInfo& request, Result* result) {
    std::vector<Environment> envs;
    Status status = listEnvironments(core.layout, core.settings, *core.eids, &envs);
    if (!status.ok()) return status;
    // IDs that match nothing are left out without an error, so the answer may be shorter than the
    // request, and it follows the order of listEnvironments. Asking for b, a and c where the node
    // lists a and b gives a, b.
    std::set<std::string> wanted(request.eids().begin(), request.eids().end());
    std::vector<Environment> found;
    // Its callers want configurations: a container without one is no answer for them.
    for (Environment& env : envs) {
        // Moving the entry out is fine because envs is not read again after this loop.
        if (wanted.count(env.eid) != 0 && env.configProblem.empty()) found.push_back(std::move(env));
    }
    environmentsToWire(found, result->mutable_envs());
    return Status();
}

Status moveEnv(AgentCore& core, const krl::wire::MoveEnv& request) {
    auto veid = request.config().values().find("VEID");
    if (veid == request.config().values().end())
        return Status::error(ErrorCode::kInvalidArgument, "the configuration names no container ID");
    // Of the configuration sent along, only the VEID value is used here: it is the container ID to
    // move to, while the request's eid tells which environment moves.
    return moveContainer(core.layout, *core.eids, core.claims, request.eid(), veid->second);
}

}  // namespace

// Besides the requests themselves, the names include steps that are no request of their own, such
// as the password check, which LoginChecks passes to core.faults under this same constant. A set
// drops a name that comes up twice.
std::set<std::string> faultableOperations() {
    std::vector<std::string> requests = requestOperationNames();
    std::set<std::string> names(requests.begin(), requests.end());
    names.insert(kLoginOperation);
    names.insert(kPasswordCheckOperation);
    names.insert(kStoreOperation);
    names.insert(kFetchOperation);
    return names;
}

Status runRequest(AgentCore& core, const Request& request, Reach reach, RequestEvents& events,
                  Result* result) {
    // An empty target means this node. Any other ID than the node's root one is refused before a
    // handler runs, so the handlers need not look at the target.
    if (!request.target_eid().empty() && request.target_eid() != core.eids->rootEid()) {
        return Status::error(ErrorCode::kNotFound, "unknown environment " + request.target_eid());
    }
    switch (request.op_case()) {
        case Request::kGetEnvironments:
            return getEnvironments(core, reach, result);
        case Request::kGetStorageConfig:
            return getStorageConfig(core, result);
        case Request::kSetStorageConfig:
            return setStorageConfig(core, request.set_storage_config().config());
        case Request::kGeneratePass:
            return generatePass(core, request.generate_pass(), result);
        case Request::kGetAccessAddress:
            return getAccessAddress(core, result);
        case Request::kServerGroupList:
            return serverGroupList(core, request.server_group_list(), result);
        case Request::kServerGroupInfo:
            return serverGroupInfo(core, request.server_group_info(), result);
        case Request::kBackup:
            return backupContainers(core, request.backup(), events, result->mutable_backups());
        case Request::kListBackups:
            return listBackups(core, request.list_backups(), events, result->mutable_backups());
        case Request::kGetBackupInfo:
            return getBackupInfo(core, request.get_backup_info(), result->mutable_backup_info());
        case Request::kRemoveBackup:
            return removeBackup(core, request.remove_backup());
        case Request::kListBackupEntries:
            return listBackupEntries(core, request.list_backup_entries(), result->mutable_backup_entries());
        case Request::kRestore:
            // Like removing a backup or moving a container, a restore answers with its status
            // alone and is not given the result.
            return restoreContainer(core, request.restore(), events);
        case Request::kSelectiveRestore:
            return restoreFiles(core, request.selective_restore(), events);
        case Request::kGetEnvInfo:
            return getEnvInfo(core, request.get_env_info(), result);
        case Request::kMoveEnv:
            return moveEnv(core, request.move_env());
        // Covers an empty request and also one from a newer peer: protobuf leaves the operation
        // unset when it doesn't know the field that was sent, so there is no name to report.
        case Request::OP_NOT_SET:
            return Status::error(ErrorCode::kUnknownOperation, "unknown operation");
        // Reached by an operation that the schema knows but no case above serves, which is why it
        // can be named. A newly added operation ends up here until it gets a case.
        default:
            return Status::error(ErrorCode::kUnknownOperation,
                                 "unsupported operation " + operationName(request));
    }
}

}  // namespace kragent
