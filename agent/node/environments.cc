#include "agent/node/environments.h"

#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <map>

#include "agent/base/kv_file.h"
#include "agent/base/log.h"

namespace kragent {
namespace {

// A container folder's name is its CTID in canonical decimal: a 32-bit unsigned number without leading
// zeros.
bool parseCtid(const std::string& name, uint32_t* ctid) {
    if (name.empty() || name.size() > 10 || (name[0] == '0' && name.size() > 1)) return false;
    uint64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return false;
    *ctid = static_cast<uint32_t>(value);
    return true;
}

Status containerIds(const std::string& folder, std::map<uint32_t, std::string>* ids) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return systemError("can't read " + folder);
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        uint32_t ctid;
        if (parseCtid(entry->d_name, &ctid)) (*ids)[ctid] = entry->d_name;
    }
    Status status = errno != 0 ? systemError("can't read " + folder) : Status();
    ::closedir(dir);
    return status;
}

// Adds nothing when the folder has no readable ve.conf (the container vanished, or it is no container).
Status addContainer(const NodeLayout& layout, const std::string& ctid, const std::string& rootEid,
                    EidRegistry& eids, krl::wire::EnvList* list) {
    std::vector<KeyValue> entries;
    Status status = readKeyValueFile(layout.container(ctid) + "/ve.conf", &entries);
    if (status.is(ErrorCode::kNotFound)) return Status();
    if (!status.ok()) {
        logLine("container " + ctid + " left out: " + status.message());
        return Status();
    }
    std::string eid;
    status = eids.containerEid(ctid, &eid);
    if (!status.ok()) return status;

    krl::wire::Env* env = list->add_envs();
    env->set_eid(eid);
    env->set_parent_eid(rootEid);
    env->set_type("calvento");
    env->set_text(ctid);
    krl::wire::EnvConfig* config = env->mutable_config();
    auto& values = *config->mutable_values();
    for (const KeyValue& entry : entries) values[entry.key] = entry.value;
    auto name = values.find("NAME");
    config->set_name(name != values.end() && !name->second.empty() ? name->second : ctid);
    auto hostname = values.find("HOSTNAME");
    if (hostname != values.end()) config->set_hostname(hostname->second);
    auto addresses = values.find("IP_ADDRESS");
    if (addresses != values.end()) {
        for (const std::string& address : splitWords(addresses->second)) config->add_addresses(address);
    }
    return Status();
}

}  // namespace

void describeNode(const NodeSettings& settings, const std::string& rootEid, krl::wire::Env* env) {
    env->set_eid(rootEid);
    env->set_type("node");
    env->set_text(settings.name);
    krl::wire::EnvConfig* config = env->mutable_config();
    config->set_name(settings.name);
    config->set_hostname(settings.hostname);
    for (const std::string& address : settings.addresses) config->add_addresses(address);
}

Status listEnvironments(const NodeLayout& layout, const NodeSettings& settings, EidRegistry& eids,
                        krl::wire::EnvList* list) {
    list->Clear();
    std::map<uint32_t, std::string> ids;
    Status status = containerIds(layout.containers(), &ids);
    if (!status.ok()) return status;
    describeNode(settings, eids.rootEid(), list->add_envs());
    for (const auto& id : ids) {
        status = addContainer(layout, id.second, eids.rootEid(), eids, list);
        if (!status.ok()) return status;
    }
    return Status();
}

}  // namespace kragent
