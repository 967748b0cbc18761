/*
 * Copies records field by field between the protobuf messages and the library's own types, in both
 * directions. Optional values keep their absence: a setter or a mutable_ accessor of a submessage
 * is called only when there is something to send, because calling the accessor alone already marks
 * the submessage as present. Functions that take a message by non-const or rvalue reference
 * consume it, moving texts out or wiping a password, so the caller shouldn't read those fields
 * afterwards. The storage and backup converters build on one another for their nested parts.
 */
#include "krl/wire_convert.h"

#include <boost/make_shared.hpp>
#include <map>
#include <string>
#include <vector>

#include "krl/known_nodes.h"
#include "util/secret.h"

namespace {

constexpr char kContainerType[] = "calvento";

}  // namespace

KRLEnvPtr envFromWire(const krl::wire::Env& env) {
    const krl::wire::EnvConfig& config = env.config();
    std::map<std::string, std::string> values(config.values().begin(), config.values().end());
    // emplace leaves an existing key alone: a configuration with VEID 101 keeps 101, and the text
    // is used only when the key is absent.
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
    // Starts from fresh credentials, so that a login or password already in the caller's object
    // doesn't survive. The login is then set only if the message has one, which keeps "no login"
    // distinct from an empty login.
    configuration.authName = KRLAuthName();
    if (wire.auth().has_login()) configuration.authName.setLogin(wire.auth().login());
}

void dsConfigurationToWire(const KRLDSConfiguration& configuration, krl::wire::DSConfiguration& wire) {
    wire.set_kind(configuration.kind);
    wire.set_path(configuration.path);
    krl::wire::AuthName* auth = wire.mutable_auth();
    auth->set_has_login(configuration.authName.hasLogin());
    auth->set_login(configuration.authName.getLogin());
    // The flag sits on the configuration message while the password itself goes into its auth
    // part; both depend on hasPassword, so they agree.
    wire.set_has_password(configuration.hasPassword());
    if (configuration.hasPassword()) auth->set_password(configuration.getPassword());
}

int32_t errorCodeFromWire(int32_t code) {
    // There is no default case: a number outside the enumeration matches nothing and reaches the
    // return at the end, like the codes listed last.
    switch (static_cast<krl::wire::ErrorCode>(code)) {
        case krl::wire::ErrorCode::kCancelled:
        case krl::wire::ErrorCode::kAccessDenied:
        case krl::wire::ErrorCode::kUnknownOperation:
        case krl::wire::ErrorCode::kInvalidArgument:
        case krl::wire::ErrorCode::kNotFound:
        case krl::wire::ErrorCode::kBusy:
            return code;
        case krl::wire::ErrorCode::kFailed:
        // An agent's own timeout, say on a call it made itself, reaches the handler as a failure
        // and can't be mistaken for the timeout of this request.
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
    // Set even without a login, so a password alone is kept. It has to be taken before the next
    // line empties the message's field.
    name.setPassword(wire.password());
    wipeSecret(*wire.mutable_password());
}

KRLBackup backupFromWire(const krl::wire::BackupRecord& wire) {
    krl::wire::BackupRecord copy(wire);
    // The move selects the rvalue overload, which does the work on the copy. Passing the copy as
    // it is would call this function again without end.
    return backupFromWire(std::move(copy));
}

KRLBackup backupFromWire(krl::wire::BackupRecord&& wire) {
    KRLBackup backup;
    backup.creationTime = wire.created();
    backup.size = wire.size();
    backup.type = wire.type();
    backup.backupId = std::move(*wire.mutable_id());
    // These values are gathered under text keys, while the ID, source EID and description have
    // fields of their own. None of the keys reads a field that was moved from above, an order to
    // keep when adding one.
    backup.info = KRLBackupInfo({{"type", wire.env_type()},
                                 {"veid", wire.veid()},
                                 {"name", wire.name()},
                                 {"title", wire.title()},
                                 {"hostname", wire.hostname()},
                                 {"parent_env_title", wire.parent_env_title()},
                                 {"parent_eid", wire.parent_eid()}});
    backup.sourceEid = KRLEID(std::move(*wire.mutable_source_eid()));
    backup.description = std::move(*wire.mutable_description());
    return backup;
}

boost::shared_ptr<KRLBackupData> backupDataFromWire(krl::wire::BackupInfo& wire) {
    auto data = boost::make_shared<KRLBackupData>();
    // The record is consumed, but the environment is only read. A backup without one leaves env as
    // the new record has it.
    data->backup = backupFromWire(std::move(*wire.mutable_record()));
    if (wire.has_environment()) data->env = envFromWire(wire.environment());
    return data;
}

void listOptionsToWire(const KRLListBackupOptions& options, krl::wire::ListBackups& wire) {
    // An invalid EID means no filter by source, so the field stays unset; latestOnly and location
    // are likewise sent only when given.
    if (options.eid.isValid()) wire.set_source_eid(options.eid.toString());
    if (options.latestOnly.isSet) wire.set_latest_only(options.latestOnly.value);
    if (options.location.isSet) dsLocationToWire(options.location.value, *wire.mutable_custom_storage());
}

void backupOptionsToWire(const KRLBackupOptions& options, krl::wire::BackupOptions& wire) {
    // The option is a number and the wire field a boolean, so any value but 0 turns it on.
    wire.set_ignore_errors(options.ignoreErrors != 0);
    wire.set_remove_oldest(options.removeOldest);
    wire.set_remove_backup_id(options.removeBackupId);
    wire.set_description(options.description);
    for (const std::string& path : options.includeFiles) wire.add_include_files(path);
    for (const std::string& path : options.excludeFiles) wire.add_exclude_files(path);
    if (options.customStorageGiven)
        dsConfigurationToWire(options.customStorage, *wire.mutable_custom_storage());
    // Chain limits that weren't given are left out of the message, so the receiver can tell them
    // from a limit of 0.
    if (options.chainLengthGiven) wire.set_chain_length(options.chainLength);
    if (options.chainDaysGiven) wire.set_chain_days(options.chainDays);
    // Unlike the chain limits, compression and type are filled in here: 1 and a full backup when
    // not given. The test is on the Given flag and not on the value, so an explicit compression of
    // 0 is sent as 0.
    wire.set_compression(options.compressionGiven ? options.compression : 1);
    wire.set_backup_type(options.backupTypeGiven ? options.backupType : KRL_BACKUP_FULL);
}

void storageTargetToWire(const KRLConnectionInfo& info, krl::wire::StorageTarget& wire) {
    wire.set_transport(info.getTransport());
    wire.set_address(info.getAddress());
    wire.set_login(info.getLogin());
    wire.set_password(info.getPassword());
    wire.set_group_member(info.getServerGroupMember().toString());
    // The agent that reaches the storage server expects the identity this user accepted for it.
    if (!info.getFingerprint().empty()) {
        // A fingerprint in the connection info comes first. Otherwise the user's known nodes are
        // asked by address, but not for a server group member or the local address, which are sent
        // without a fingerprint.
        wire.set_fingerprint(info.getFingerprint());
    } else if (!info.getServerGroupMember().isValid() && info.getAddress() != kKRLLocalAddress) {
        wire.set_fingerprint(KnownNodes::user().find(info.getAddress()));
    }
}

void transferScopeToWire(const KRLTransferScope& scope, krl::wire::TransferScope& wire) {
    if (scope.storageFolder.isSet) wire.set_storage_folder(scope.storageFolder.value);
    if (scope.direction == KRLTransferScope::kFetch) {
        // A fetch fills in only its own part and returns, so the message carries either a fetch or
        // a store scope, and the removal settings of a store can't slip into a fetch.
        wire.mutable_fetch()->set_backup_id(scope.backupId);
        return;
    }
    krl::wire::StoreScope* store = wire.mutable_store();
    // The containers come from a set, so none is listed twice.
    for (const KRLEID& eid : scope.containers) store->add_source_eids(eid.toString());
    store->set_remove_older_chains(scope.removeOldest);
    store->set_remove_backup_id(scope.removeBackupId);
}

void envConfigToWire(const KRAEnvConfig& config, krl::wire::EnvConfig& wire) {
    const KRLEnvConfig& whole = config.getEnvConfig();
    KRLOptionalProperty<std::string> text;
    // A getter that returns something other than KRL_OK leaves its wire field unset, so a missing
    // name isn't sent as an empty one.
    if (whole.getName(text) == KRL_OK) wire.set_name(text.value);
    // Back to an unset property, so that nothing of the name carries over into the host name.
    text = KRLOptionalProperty<std::string>();
    if (whole.getHostname(text) == KRL_OK) wire.set_hostname(text.value);
    KRLOptionalProperty<std::vector<KRLIPAddress>> addresses;
    if (whole.getAddresses(addresses) == KRL_OK) {
        for (const KRLIPAddress& address : addresses.value) wire.add_addresses(address.address);
    }
    // Assigning through the key replaces a value the message already holds for it, and other keys
    // in the message stay.
    for (const auto& value : whole.values()) (*wire.mutable_values())[value.first] = value.second;
}

void dsLocationToWire(const KRLDSLocation& location, krl::wire::DSConfiguration& wire) {
    wire.set_kind(location.kind);
    wire.set_path(location.path);
    krl::wire::AuthName* auth = wire.mutable_auth();
    auth->set_has_login(location.authName.hasLogin());
    auth->set_login(location.authName.getLogin());
    // A location has no separate flag for a password, so an empty one counts as none. This differs
    // from dsConfigurationToWire, where the configuration itself says whether a password was set.
    wire.set_has_password(!location.authName.getPassword().empty());
    auth->set_password(location.authName.getPassword());
}

// Builds a new entry with its own copies of the texts, so the message may go while the entry is
// still in use.
KRLDirEntryPtr dirEntryFromWire(const krl::wire::BackupEntry& wire) {
    auto entry = boost::make_shared<KRLDirEntry>();
    entry->name = wire.name();
    entry->type = wire.type();
    entry->mode = wire.mode();
    entry->owner = wire.owner();
    entry->group = wire.group();
    entry->size = wire.size();
    entry->mtime = wire.mtime();
    entry->linkCount = wire.nlink();
    entry->linkTarget = wire.link_target();
    return entry;
}
