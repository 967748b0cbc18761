#include "agent/server/request_dispatcher.h"

#include <vector>

#include "agent/backup/node_backup.h"
#include "agent/base/log.h"
#include "agent/node/environments.h"

namespace kragent {
namespace {

using krl::wire::Request;
using krl::wire::Result;

Status getStorageConfig(AgentCore& core, Result* result) {
    StorageConfig config;
    Status status = core.storage->load(&config);
    if (!status.ok()) return status;
    // The password stays on the node: a client only ever sends one.
    krl::wire::DSConfiguration* reply = result->mutable_storage_config();
    reply->set_kind(config.kind);
    reply->set_path(config.path);
    reply->mutable_auth()->set_has_login(config.hasLogin);
    reply->mutable_auth()->set_login(config.login);
    return Status();
}

Status setStorageConfig(AgentCore& core, const krl::wire::DSConfiguration& given) {
    StorageConfig update;
    update.kind = given.kind();
    update.path = given.path();
    update.hasLogin = given.auth().has_login();
    if (update.hasLogin) update.login = given.auth().login();
    update.hasPassword = given.has_password();
    if (update.hasPassword) update.password = given.auth().password();
    Status status = core.storage->update(update);
    if (status.ok()) {
        logLine("storage configuration changed: kind " + std::to_string(update.kind) + ", path " +
                update.path + (update.hasLogin ? ", login " + update.login : ", no login") +
                (update.hasPassword ? ", password replaced" : ""));
    }
    return status;
}

Status generatePass(AgentCore& core, Result* result) {
    krl::wire::AuthName* auth = result->mutable_auth();
    auth->set_has_login(true);
    core.oneTime.generate(auth->mutable_login(), auth->mutable_password());
    return Status();
}

Status getAccessAddress(const AgentCore& core, Result* result) {
    if (core.listen.empty()) {
        return Status::error(ErrorCode::kNotFound, "the agent listens on no network address");
    }
    result->mutable_access_address()->set_address(core.listen.front());
    return Status();
}

Status getEnvironments(AgentCore& core, Reach reach, Result* result) {
    Status status = listEnvironments(core.layout, core.settings, *core.eids, result->mutable_envs());
    // A client reaches the other members' environments through this node, so it must know them.
    if (status.ok() && reach == Reach::kGroup && core.group) {
        core.group->appendMemberEnvironments(result->mutable_envs());
    }
    return status;
}

Status serverGroupList(AgentCore& core, const krl::wire::ServerGroupList& request, Result* result) {
    if (!core.group) return Status::error(ErrorCode::kNotFound, "the node belongs to no server group");
    if (request.type() != "generic") {
        return Status::error(ErrorCode::kInvalidArgument,
                             "unknown server group list type \"" + request.type() + "\"");
    }
    core.group->list(result->mutable_eid_list());
    return Status();
}

Status serverGroupInfo(AgentCore& core, const krl::wire::ServerGroupInfo& request, Result* result) {
    if (!core.group) return Status::error(ErrorCode::kNotFound, "the node belongs to no server group");
    return core.group->info(std::vector<std::string>(request.eids().begin(), request.eids().end()),
                            result->mutable_envs());
}

}  // namespace

std::string operationName(const Request& request) {
    const google::protobuf::OneofDescriptor* op = Request::descriptor()->FindOneofByName("op");
    const google::protobuf::FieldDescriptor* field =
        request.GetReflection()->GetOneofFieldDescriptor(request, op);
    return field == nullptr ? std::string() : field->name();
}

std::set<std::string> faultableOperations() {
    std::set<std::string> names{"login", "store"};
    const google::protobuf::OneofDescriptor* op = Request::descriptor()->FindOneofByName("op");
    for (int i = 0; i < op->field_count(); ++i) names.insert(op->field(i)->name());
    return names;
}

Status runRequest(AgentCore& core, const Request& request, Reach reach, RequestEvents& events,
                  Result* result) {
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
            return generatePass(core, result);
        case Request::kGetAccessAddress:
            return getAccessAddress(core, result);
        case Request::kServerGroupList:
            return serverGroupList(core, request.server_group_list(), result);
        case Request::kServerGroupInfo:
            return serverGroupInfo(core, request.server_group_info(), result);
        case Request::kBackup:
            return backupContainers(core, request.backup(), events, result->mutable_backups());
        case Request::OP_NOT_SET:
            return Status::error(ErrorCode::kUnknownOperation, "unknown operation");
        default:
            return Status::error(ErrorCode::kUnknownOperation,
                                 "unsupported operation " + operationName(request));
    }
}

}  // namespace kragent
