#ifndef KRL_WIRE_CONVERT_H_
#define KRL_WIRE_CONVERT_H_

#include <cstdint>

#include "krl.pb.h"
#include "krl/krl_backup_records.h"
#include "krl/krl_connection_info.h"
#include "krl/krl_ds_configuration.h"
#include "krl/krl_ds_location.h"
#include "krl/krl_env.h"
#include "krl/krl_filer.h"
#include "krl/krl_request_handler.h"
#include "krl/krl_transfer_scope.h"

// Conversions between the wire messages and the library's records.

// A container ("calvento") whose configuration names no VEID gets its identifying text, its CTID, as VEID,
// so that KRAEnvConfig::getVeid reads the container number from the configuration alone.
KRLEnvPtr envFromWire(const krl::wire::Env& env);

// The agent never sends a stored password back: the result has none.
void dsConfigurationFromWire(const krl::wire::DSConfiguration& wire, KRLDSConfiguration& configuration);
// The password travels only when one was set on the configuration.
void dsConfigurationToWire(const KRLDSConfiguration& configuration, krl::wire::DSConfiguration& wire);

// The code a handler receives for an agent's Error event: a code an agent may send keeps its meaning; any
// other (0, a code only the library reports, or one this library does not know) becomes KRL_ERR_FAILED.
int32_t errorCodeFromWire(int32_t code);

// Moves the credentials out of the message, wiping the password it held.
void authNameFromWire(krl::wire::AuthName& wire, KRLAuthName& name);

KRLBackup backupFromWire(const krl::wire::BackupRecord& wire);
// Takes the texts out of the message rather than copying them.
KRLBackup backupFromWire(krl::wire::BackupRecord&& wire);
boost::shared_ptr<KRLBackupData> backupDataFromWire(krl::wire::BackupInfo& wire);
void listOptionsToWire(const KRLListBackupOptions& options, krl::wire::ListBackups& wire);
// A storage folder for one run travels with its password, when one was given.
void backupOptionsToWire(const KRLBackupOptions& options, krl::wire::BackupOptions& wire);
void dsLocationToWire(const KRLDSLocation& location, krl::wire::DSConfiguration& wire);
KRLDirEntryPtr dirEntryFromWire(const krl::wire::BackupEntry& wire);
// A container configuration's KEY="value" pairs, its name, host name and addresses.
void envConfigToWire(const KRAEnvConfig& config, krl::wire::EnvConfig& wire);
void storageTargetToWire(const KRLConnectionInfo& info, krl::wire::StorageTarget& wire);
void transferScopeToWire(const KRLTransferScope& scope, krl::wire::TransferScope& wire);

#endif  // KRL_WIRE_CONVERT_H_
