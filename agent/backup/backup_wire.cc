#include "agent/backup/backup_wire.h"

#include <string>

namespace kragent {
namespace {

std::string parameter(const krl::wire::BackupRecord& record, const std::string& name) {
    auto found = record.parameters().find(name);
    return found == record.parameters().end() ? std::string() : found->second;
}

}  // namespace

void containerToWire(const store::ContainerInfo& container, krl::wire::BackupRecord* wire) {
    wire->set_source_eid(container.sourceEid);
    auto& parameters = *wire->mutable_parameters();
    parameters["type"] = container.envType;
    parameters["veid"] = container.veid;
    parameters["name"] = container.name;
    parameters["title"] = container.title;
    parameters["hostname"] = container.hostname;
    parameters["parent_env_title"] = container.parentEnvTitle;
    parameters["parent_eid"] = container.parentEid;
}

store::ContainerInfo containerFromWire(const krl::wire::BackupRecord& wire) {
    store::ContainerInfo container;
    container.envType = parameter(wire, "type");
    container.sourceEid = wire.source_eid();
    container.parentEid = parameter(wire, "parent_eid");
    container.veid = parameter(wire, "veid");
    container.name = parameter(wire, "name");
    container.title = parameter(wire, "title");
    container.hostname = parameter(wire, "hostname");
    container.parentEnvTitle = parameter(wire, "parent_env_title");
    return container;
}

void recordToWire(const store::BackupRecord& record, krl::wire::BackupRecord* wire) {
    wire->set_id(record.id);
    wire->set_created(record.created);
    wire->set_size(record.size);
    wire->set_type(static_cast<int>(record.type));
    wire->set_description(record.description);
    containerToWire(record.container, wire);
}

}  // namespace kragent
