#include "agent/backup/backup_queries.h"

#include <memory>
#include <string>
#include <vector>

#include "agent/backup/backup_wire.h"
#include "agent/core/storage_folders.h"
#include "agent/node/node_settings.h"
#include "agent/node/node_wire.h"
#include "base/kv_file.h"

namespace kragent {

using base::ErrorCode;
using base::KeyValue;
using base::parseKeyValues;
using base::Status;

namespace {

// A listing goes out in parts of about this size: far below what a client takes in one message, and small
// enough that the client reuses the memory of one part for the next.
constexpr size_t kPartBytes = 256 * 1024;

// The container as it was backed up: its configuration as stored, read the way the node reads a ve.conf,
// except that the name is the configuration's own NAME (empty when it has none), since this environment
// is shown as its configuration file.
Status storedEnvironment(const store::BackupRecord& record, Environment* env) {
    std::vector<KeyValue> entries;
    std::vector<size_t> repaired;
    std::string error;
    if (!parseKeyValues(record.container.config, &entries, &repaired, &error)) {
        return Status::error(ErrorCode::kFailed, "the configuration stored with backup " + record.id +
                                                     " is unreadable: " + error);
    }
    env->eid = record.container.sourceEid;
    env->parentEid = record.container.parentEid;
    env->type = record.container.envType;
    env->text = record.container.veid;
    for (const KeyValue& entry : entries) env->values[entry.key] = entry.value;
    auto value = [env](const char* key) {
        auto found = env->values.find(key);
        return found == env->values.end() ? std::string() : found->second;
    };
    env->name = value("NAME");
    env->hostname = value("HOSTNAME");
    env->addresses = splitWords(value("IP_ADDRESS"));
    return Status();
}

}  // namespace

Status listBackups(AgentCore& core, const krl::wire::ListBackups& request, RequestEvents& events,
                   krl::wire::BackupList* list) {
    std::shared_ptr<store::Storage> storage;
    Status status =
        openRequestedStorage(*core.storage, core.storageFolders,
                             request.has_custom_storage() ? &request.custom_storage() : nullptr, &storage);
    if (!status.ok()) return status;
    store::ListQuery query;
    query.sourceEid = request.source_eid();
    query.ids.assign(request.ids().begin(), request.ids().end());
    query.latestOnly = request.latest_only();
    query.withConfig = false;  // never listed, and the largest column
    // Parts go out while the catalogue is read, so that the client takes in one while the next is read.
    krl::wire::Result part;
    krl::wire::BackupList* records = part.mutable_backups();
    size_t bytes = 0;
    status = storage->list(query, [&](const store::BackupRecord& backup) {
        krl::wire::BackupRecord* record = records->add_backups();
        recordToWire(backup, record);
        bytes += record->ByteSizeLong();
        if (bytes < kPartBytes) return;
        events.part(&part);
        records = part.mutable_backups();
        bytes = 0;
    });
    if (!status.ok()) return status;
    if (events.cancelled()) return Status::error(ErrorCode::kCancelled, "cancelled");
    list->Swap(records);
    return Status();
}

Status getBackupInfo(AgentCore& core, const krl::wire::GetBackupInfo& request, krl::wire::BackupInfo* info) {
    std::shared_ptr<store::Storage> storage;
    Status status = openRequestedStorage(*core.storage, core.storageFolders, nullptr, &storage);
    store::BackupRecord record;
    if (status.ok()) status = storage->find(request.backup_id(), &record);
    if (!status.ok()) return status;
    if (request.with_environment()) {
        Environment env;
        status = storedEnvironment(record, &env);
        if (!status.ok()) return status;
        environmentToWire(env, info->mutable_environment());
    }
    recordToWire(record, info->mutable_record());
    return Status();
}

}  // namespace kragent
