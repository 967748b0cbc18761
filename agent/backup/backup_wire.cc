/*
 * Copies backup records field by field between the store's structures and the wire message. A
 * record and its container share one flat message, so the record's conversion writes its own
 * fields and then has the container's added to the same message.
 */
#include "agent/backup/backup_wire.h"

namespace kragent {

void containerToWire(const store::ContainerInfo& container, krl::wire::BackupRecord* wire) {
    wire->set_source_eid(container.sourceEid);
    wire->set_env_type(container.envType);
    wire->set_veid(container.veid);
    wire->set_name(container.name);
    wire->set_title(container.title);
    wire->set_hostname(container.hostname);
    wire->set_parent_env_title(container.parentEnvTitle);
    wire->set_parent_eid(container.parentEid);
}

// The container's config is left at its default here, so a caller that needs it must fill it in
// separately.
store::ContainerInfo containerFromWire(const krl::wire::BackupRecord& wire) {
    store::ContainerInfo container;
    container.envType = wire.env_type();
    container.sourceEid = wire.source_eid();
    container.parentEid = wire.parent_eid();
    container.veid = wire.veid();
    container.name = wire.name();
    container.title = wire.title();
    container.hostname = wire.hostname();
    container.parentEnvTitle = wire.parent_env_title();
    return container;
}

void recordToWire(const store::BackupRecord& record, krl::wire::BackupRecord* wire) {
    wire->set_id(record.id);
    wire->set_created(record.created);
    wire->set_size(record.size);
    // The type is sent as the enum's number, so renumbering the enum would change what readers
    // see.
    wire->set_type(static_cast<int>(record.type));
    wire->set_description(record.description);
    containerToWire(record.container, wire);
}

}  // namespace kragent
