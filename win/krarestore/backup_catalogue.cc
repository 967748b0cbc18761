/*
 * Asks the storage server's backup agent for records and interprets them. listBackups and
 * findBackup each prepare options and hand them to query, which sends the request and blocks until
 * the handler is done. BackupAttributes then reads a record's parameters; the type parameter
 * decides which fields are filled and how title, description and parent are derived.
 */
#include "win/krarestore/backup_catalogue.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/make_shared.hpp>

#include "common/dummy_handler.h"
#include "common/node.h"
#include "common/storage_server.h"
#include "krl/krl_backup.h"
#include "win/krarestore/storage_location.h"

namespace {

// Sends one list request and waits for its end; the result holds what the agent delivered. `failed`, when
// given, tells whether the request failed.
boost::shared_ptr<KRLBackupList> query(const std::vector<std::string>& ids,
                                       const boost::shared_ptr<KRLListBackupOptions>& options,
                                       bool* failed = nullptr) {
    boost::shared_ptr<BackupServer> server = storageServer();
    KRLBackupMAgentT manager(server->eid, server->accessPoint);
    boost::intrusive_ptr<DummyHandler> handler(new DummyHandler());
    auto result = boost::make_shared<KRLBackupList>();
    // A request that can't be sent still ends at the handler, which wakes the wait.
    manager.async(handler, "")->list(result, ids, options);
    // Both the result list and the result code are filled in by the asynchronous request, so
    // neither may be read before this wait ends.
    handler->waiter.wait(0);
    if (failed != nullptr) *failed = handler->resultCode != 0;
    return result;
}

// A missing parameter leaves `text` as it was, which for the attributes below means empty.
void readParameter(const KRLBackup& record, const char* name, std::string& text) {
    boost::shared_ptr<KRLInfo> parameter = record.info.getParameter(name);
    if (parameter) text = parameter->toString();
}

}  // namespace

boost::shared_ptr<KRLBackupList> listBackups(bool latestOnly, const KRLEID& environment,
                                             const char* folderPath, bool* failed) {
    auto options = boost::make_shared<KRLListBackupOptions>();
    if (environment.isValid()) options->eid = environment;
    // Given even when false, so that the agent is told that every backup is wanted.
    options->latestOnly.value = latestOnly;
    options->latestOnly.isSet = true;
    if (folderPath != nullptr) {
        options->location.value = storageLocation(folderPath);
        options->location.isSet = true;
    }
    return query({}, options, failed);
}

bool findBackup(const std::string& backupId, const char* folderPath, KRLBackup& backup) {
    auto options = boost::make_shared<KRLListBackupOptions>();
    if (folderPath != nullptr) {
        options->location.value = storageLocation(folderPath);
        options->location.isSet = true;
    }
    // No failure flag is passed, so a failed request that delivered nothing looks the same to the
    // caller as an unknown ID.
    boost::shared_ptr<KRLBackupList> found = query({backupId}, options);
    if (found->empty()) return true;
    std::swap(backup, found->front());
    return false;
}

// A record without a type, or with one not listed here, keeps containerBackup false and its texts
// empty. "krOldRestore" counts as a legacy container backup but returns before the parameters are
// read, so its veid and names stay empty too.
BackupAttributes::BackupAttributes(const KRLBackup& record) : backup(&record) {
    boost::shared_ptr<KRLInfo> type = record.info.getParameter("type");
    if (!type) return;
    const std::string& kind = type->toString();
    if (kind == "calvento") {
        containerBackup = true;
    } else if (kind == "rarid35" || kind == "zirov35") {
        containerBackup = legacy = true;
    } else if (kind == "krOldRestore") {
        containerBackup = legacy = true;
        return;
    } else {
        return;
    }
    readParameter(record, "name", name);
    readParameter(record, "title", title);
    readParameter(record, "hostname", hostname);
    readParameter(record, "parent_env_title", parentEnvTitle);
    readParameter(record, "veid", veid);
}

std::string BackupAttributes::backupTitle() const { return legacy ? backup->description : title; }

std::string BackupAttributes::backupDescription() const {
    return legacy ? "Calvento 3.x backup" : backup->description;
}

// The parameter wins when it has text, and a backup that is not legacy never falls back to the ID.
// A legacy ID such as "17@node1" gives "node1", and "17@a@b" gives "a@b", since the cut is at the
// first "@".
std::string BackupAttributes::parentEnvironment() const {
    if (!legacy || !parentEnvTitle.empty()) return parentEnvTitle;
    size_t at = backup->backupId.find('@');
    return at == std::string::npos ? std::string() : backup->backupId.substr(at + 1);
}
