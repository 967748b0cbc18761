#include "krl/wire_convert.h"

#include <boost/make_shared.hpp>
#include <map>
#include <string>
#include <vector>

#include "util/secret.h"

namespace {

constexpr char kContainerType[] = "calvento";

}  // namespace

KRLEnvPtr envFromWire(const krl::wire::Env& env) {
    const krl::wire::EnvConfig& config = env.config();
    std::map<std::string, std::string> values(config.values().begin(), config.values().end());
    if (env.type() == kContainerType) values.emplace("VEID", env.text());
    auto converted = boost::make_shared<const KRLEnvConfig>(
        config.name(), config.hostname(),
        std::vector<std::string>(config.addresses().begin(), config.addresses().end()), std::move(values));
    return boost::make_shared<KRLEnv>(KRLEID(env.eid()), KRLEID(env.parent_eid()), env.type(), env.text(),
                                      converted);
}

void dsConfigurationFromWire(const krl::wire::DSConfiguration& wire, KRLDSConfiguration& configuration) {
    configuration.kind = wire.kind();
    configuration.path = wire.path();
    configuration.authName = KRLAuthName();
    if (wire.auth().has_login()) configuration.authName.setLogin(wire.auth().login());
}

void dsConfigurationToWire(const KRLDSConfiguration& configuration, krl::wire::DSConfiguration& wire) {
    wire.set_kind(configuration.kind);
    wire.set_path(configuration.path);
    krl::wire::AuthName* auth = wire.mutable_auth();
    auth->set_has_login(configuration.authName.hasLogin());
    auth->set_login(configuration.authName.getLogin());
    wire.set_has_password(configuration.hasPassword());
    if (configuration.hasPassword()) auth->set_password(configuration.getPassword());
}

int32_t errorCodeFromWire(int32_t code) {
    switch (static_cast<krl::wire::ErrorCode>(code)) {
        case krl::wire::ErrorCode::kCancelled:
        case krl::wire::ErrorCode::kAccessDenied:
        case krl::wire::ErrorCode::kUnknownOperation:
        case krl::wire::ErrorCode::kInvalidArgument:
        case krl::wire::ErrorCode::kNotFound:
        case krl::wire::ErrorCode::kBusy:
            return code;
        case krl::wire::ErrorCode::kFailed:
        case krl::wire::ErrorCode::kTimeout:
        case krl::wire::ErrorCode::kBroken:
        case krl::wire::ErrorCode::kDisconnected:
        case krl::wire::ErrorCode::kUnreachable:
            break;
    }
    return KRL_ERR_FAILED;
}

void authNameFromWire(krl::wire::AuthName& wire, KRLAuthName& name) {
    name = KRLAuthName();
    if (wire.has_login()) name.setLogin(wire.login());
    name.setPassword(wire.password());
    wipeSecret(*wire.mutable_password());
}
