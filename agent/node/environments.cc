#include "agent/node/environments.h"

#include <dirent.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <utility>

#include "agent/base/log.h"
#include "base/kv_file.h"

namespace kragent {

using base::ErrorCode;
using base::KeyValue;
using base::readKeyValueFile;
using base::Status;
using base::systemError;

namespace {

// A client takes replies of up to 4 MiB (gRPC's default). The node's own list keeps well below, so that
// many containers near the configuration size limit leave some out rather than make every reply fail.
constexpr size_t kListBudgetBytes = 3 * 1024 * 1024;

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

// At least what the environment takes in a reply: its texts, each with room for its framing.
size_t replyBytes(const Environment& env) {
    constexpr size_t kFraming = 16;
    size_t bytes = 0;
    for (const std::string* text : {&env.eid, &env.parentEid, &env.type, &env.text, &env.name, &env.hostname})
        bytes += text->size() + kFraming;
    for (const std::string& address : env.addresses) bytes += address.size() + kFraming;
    for (const auto& value : env.values) bytes += value.first.size() + value.second.size() + 2 * kFraming;
    return bytes;
}

// Keeps only what names the container, for one listed without its configuration.
void dropConfiguration(Environment* env, const std::string& problem) {
    env->name = env->text;
    env->hostname.clear();
    env->addresses.clear();
    env->values.clear();
    env->configProblem = problem;
}

}  // namespace

Status describeContainer(const NodeLayout& layout, const std::string& ctid, const std::string& rootEid,
                         EidRegistry& eids, Environment* env) {
    std::vector<KeyValue> entries;
    std::string notice;
    const std::string path = layout.container(ctid) + "/ve.conf";
    Status read = readKeyValueFile(path, &entries, &notice);
    if (read.is(ErrorCode::kNotFound)) return read;
    if (!notice.empty()) logLine(notice);
    std::string eid;
    Status status = eids.containerEid(ctid, &eid);
    if (!status.ok()) return Status::error(ErrorCode::kFailed, "no EID: " + status.message());

    env->eid = eid;
    env->parentEid = rootEid;
    env->type = "calvento";
    env->text = ctid;
    if (!read.ok()) {
        // The causes name the file already.
        dropConfiguration(env, "its configuration can't be read: " + read.message());
        return Status();
    }
    auto& values = env->values;
    for (const KeyValue& entry : entries) values[entry.key] = entry.value;
    auto name = values.find("NAME");
    env->name = name != values.end() && !name->second.empty() ? name->second : ctid;
    auto hostname = values.find("HOSTNAME");
    if (hostname != values.end()) env->hostname = hostname->second;
    auto addresses = values.find("IP_ADDRESS");
    if (addresses != values.end()) env->addresses = splitWords(addresses->second);
    return Status();
}

Environment describeNode(const NodeSettings& settings, const std::string& rootEid) {
    Environment env;
    env.eid = rootEid;
    env.type = "node";
    env.text = settings.name;
    env.name = settings.name;
    env.hostname = settings.hostname;
    env.addresses = settings.addresses;
    return env;
}

Status listEnvironments(const NodeLayout& layout, const NodeSettings& settings, EidRegistry& eids,
                        std::vector<Environment>* list) {
    list->clear();
    std::map<uint32_t, std::string> ids;
    Status status = containerIds(layout.containers(), &ids);
    if (!status.ok()) return status;
    list->push_back(describeNode(settings, eids.rootEid()));
    size_t size = replyBytes(list->front());
    for (const auto& id : ids) {
        const std::string& ctid = id.second;
        Environment env;
        status = describeContainer(layout, ctid, eids.rootEid(), eids, &env);
        if (status.is(ErrorCode::kNotFound)) continue;
        if (!status.ok()) {
            logLine("container " + ctid + " left out: " + status.message());
            continue;
        }
        // A container without its configuration takes a few hundred bytes: the room between the budget and
        // a client's limit holds thousands of them.
        if (env.configProblem.empty() && size + replyBytes(env) > kListBudgetBytes) {
            dropConfiguration(
                &env, "the environment list would pass " + std::to_string(kListBudgetBytes) + " bytes");
        }
        if (!env.configProblem.empty())
            logLine("container " + ctid + " listed without its configuration: " + env.configProblem);
        size += replyBytes(env);
        list->push_back(std::move(env));
    }
    return Status();
}

}  // namespace kragent
