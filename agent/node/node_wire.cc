/*
 * Copies errors, environments and storage settings between the agent's own records and protobuf
 * messages. wireCode is the one mapping of error kinds: errorToWire applies it and errorFromWire
 * searches it backwards, so both directions follow the same pairs. Lists of environments go
 * through the converters for a single one and keep their order. Of the values that arrive, only
 * the storage kind can make a conversion fail.
 */
#include "agent/node/node_wire.h"

#include "base/utf8_repair.h"
#include "proto/wire_codes.h"

namespace kragent {

using base::ErrorCode;
using base::repairUtf8;
using base::Status;

namespace {

krl::wire::ErrorCode wireCode(ErrorCode code) {
    switch (code) {
        case ErrorCode::kFailed:
            return krl::wire::ErrorCode::kFailed;
        case ErrorCode::kUnknownOperation:
            return krl::wire::ErrorCode::kUnknownOperation;
        case ErrorCode::kInvalidArgument:
            return krl::wire::ErrorCode::kInvalidArgument;
        case ErrorCode::kNotFound:
            return krl::wire::ErrorCode::kNotFound;
        case ErrorCode::kCancelled:
            return krl::wire::ErrorCode::kCancelled;
        case ErrorCode::kBusy:
            return krl::wire::ErrorCode::kBusy;
        case ErrorCode::kDenied:
            return krl::wire::ErrorCode::kAccessDenied;
    }
    // A value the switch doesn't name is sent as a plain failure.
    return krl::wire::ErrorCode::kFailed;
}

// Protobuf getters return defaults for unset fields, so a message without a config gives empty
// names, addresses and values rather than an error.
Environment environmentFromWire(const krl::wire::Env& wire) {
    Environment env;
    env.eid = wire.eid();
    env.parentEid = wire.parent_eid();
    env.type = wire.type();
    env.text = wire.text();
    env.name = wire.config().name();
    env.hostname = wire.config().hostname();
    env.addresses.assign(wire.config().addresses().begin(), wire.config().addresses().end());
    env.values.insert(wire.config().values().begin(), wire.config().values().end());
    env.configProblem = wire.config_problem();
    return env;
}

}  // namespace

// Addresses are appended and values inserted, not replaced, so `wire` should be a fresh message,
// as add_envs() supplies for a list.
void environmentToWire(const Environment& env, krl::wire::Env* wire) {
    wire->set_eid(env.eid);
    wire->set_parent_eid(env.parentEid);
    wire->set_type(env.type);
    wire->set_text(env.text);
    krl::wire::EnvConfig* config = wire->mutable_config();
    config->set_name(env.name);
    config->set_hostname(env.hostname);
    for (const std::string& address : env.addresses) config->add_addresses(address);
    config->mutable_values()->insert(env.values.begin(), env.values.end());
    wire->set_config_problem(env.configProblem);
}

void errorToWire(const Status& status, krl::wire::Error* error) {
    error->set_code(static_cast<int32_t>(wireCode(status.code())));
    // A message may quote a path from a file system, which need not be UTF-8.
    std::string message = status.message();
    repairUtf8(&message);
    error->set_message(message);
}

Status errorFromWire(const krl::wire::Error& error) {
    // kFailed is absent because it is the result when nothing matches. A new error kind must be
    // added here as well as to wireCode, or it arrives as kFailed.
    for (ErrorCode code : {ErrorCode::kUnknownOperation, ErrorCode::kInvalidArgument, ErrorCode::kNotFound,
                           ErrorCode::kCancelled, ErrorCode::kBusy, ErrorCode::kDenied}) {
        if (static_cast<int32_t>(wireCode(code)) == error.code()) return Status::error(code, error.message());
    }
    return Status::error(ErrorCode::kFailed, error.message());
}

void environmentsToWire(const std::vector<Environment>& envs, krl::wire::EnvList* list) {
    for (const Environment& env : envs) environmentToWire(env, list->add_envs());
}

std::vector<Environment> environmentsFromWire(const krl::wire::EnvList& list) {
    std::vector<Environment> envs;
    for (const krl::wire::Env& env : list.envs()) envs.push_back(environmentFromWire(env));
    return envs;
}

void storageConfigToWire(const StorageConfig& config, krl::wire::DSConfiguration* wire) {
    // A kind other than kShare is sent as local.
    wire->set_kind(static_cast<int32_t>(config.kind == StorageKind::kShare ? krl::wire::StorageKind::kShare
                                                                           : krl::wire::StorageKind::kLocal));
    wire->set_path(config.path);
    // The flag travels beside the text, so that an empty login can be told from none.
    wire->mutable_auth()->set_has_login(config.hasLogin);
    wire->mutable_auth()->set_login(config.login);
}

Status storageConfigFromWire(const krl::wire::DSConfiguration& wire, StorageConfig* config) {
    // The number comes from the peer and may be outside the enum. A value such as 2 reaches the
    // default and returns before anything in `config` has changed.
    switch (static_cast<krl::wire::StorageKind>(wire.kind())) {
        case krl::wire::StorageKind::kLocal:
            config->kind = StorageKind::kLocal;
            break;
        case krl::wire::StorageKind::kShare:
            config->kind = StorageKind::kShare;
            break;
        default:
            return Status::error(ErrorCode::kInvalidArgument, "the storage kind must be 0 or 1");
    }
    config->path = wire.path();
    config->hasLogin = wire.auth().has_login();
    // Without the flag, `config` keeps whatever login text it had, so readers must go by hasLogin.
    if (config->hasLogin) config->login = wire.auth().login();
    config->hasPassword = wire.has_password();
    if (config->hasPassword) config->password = wire.auth().password();
    return Status();
}

}  // namespace kragent
