#ifndef AGENT_BACKUP_BACKUP_WIRE_H_
#define AGENT_BACKUP_BACKUP_WIRE_H_

#include "krl.pb.h"
#include "store/backup_record.h"

namespace kragent {

// The container's attributes, which the tools read as the backup's parameters, and its EID as the record's
// source.
void containerToWire(const store::ContainerInfo& container, krl::wire::BackupRecord* wire);
// The reverse; the configuration travels apart.
store::ContainerInfo containerFromWire(const krl::wire::BackupRecord& wire);

// A catalogue record as the tools read it.
void recordToWire(const store::BackupRecord& record, krl::wire::BackupRecord* wire);

}  // namespace kragent

#endif  // AGENT_BACKUP_BACKUP_WIRE_H_
