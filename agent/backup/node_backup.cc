/*
 * Runs a backup request container by container. backupContainers first resolves the requested IDs
 * and opens the destination storage, so an unknown container fails the request before anything is
 * archived, then calls backupContainer for each one. That asks Destinations for a fresh local or
 * remote destination, lets it plan the backup, has archiveTree write the archive to its sink and
 * the index to the planned path, and commits. ProgressRelay links the archiver to the request's
 * events for progress, warnings and cancellation.
 */
#include "agent/backup/node_backup.h"

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/backup/local_destination.h"
#include "agent/backup/remote_destination.h"
#include "agent/base/log.h"
#include "agent/core/storage_folders.h"
#include "agent/node/environments.h"
#include "base/kv_file.h"
#include "proto/transport.h"
#include "store/tree_archiver.h"

namespace kragent {

using base::ErrorCode;
using base::formatKeyValue;
using base::Status;

namespace {

// Passes the archiver's progress and warnings on as the request's events.
class ProgressRelay : public store::ArchiveObserver {
public:
    ProgressRelay(RequestEvents& events, std::string ctid) : events_(events), ctid_(std::move(ctid)) {}

    void progress(int percent, const std::string& text) override {
        // The ends of a container's backup have lines of their own.
        if (percent > 0 && percent < 100) events_.progress(percent, text);
    }
    // Goes to events_ directly with 0 percent, because the progress method above drops a 0.
    void warning(const std::string& text) override {
        logLine("backup of container " + ctid_ + ": " + text);
        events_.progress(0, "Warning: " + text);
    }
    bool cancelled() override { return events_.cancelled(); }

private:
    RequestEvents& events_;
    std::string ctid_;
};

// Makes the destination of each container backup of one request: this node's storage folder, or streams
// over one link to the storage server's agent.
class Destinations {
public:
    // Must outlive the destinations it makes: the remote ones work over link_, and custom_ points
    // into the request, which is held by reference.
    Destinations(AgentCore& core, const krl::wire::Backup& request) : core_(core), request_(request) {}

    Status open() {
        const krl::wire::BackupOptions& options = request_.options();
        custom_ = options.has_custom_storage() ? &options.custom_storage() : nullptr;
        // For another node's storage open ends here and storage_ stays null; make then tells the
        // two kinds apart by link_.
        if (!isOwnStorage(request_.storage())) return StorageLink::connect(core_, request_.storage(), &link_);
        std::string folder;
        StorageLogin login;
        Status status = storageFolderFor(*core_.storage, custom_, &folder, &login);
        if (status.ok()) status = core_.storageFolders.open(folder, login, &storage_);
        return status;
    }

    // Call only after open has succeeded. The local destinations of a request share one storage_,
    // the remote ones one link.
    std::unique_ptr<BackupDestination> make() {
        if (link_)
            return std::unique_ptr<BackupDestination>(
                new RemoteDestination(*link_, custom_, core_.layout.spool()));
        return std::unique_ptr<BackupDestination>(new LocalDestination(storage_));
    }

private:
    AgentCore& core_;
    const krl::wire::Backup& request_;
    const krl::wire::DSConfiguration* custom_ = nullptr;
    std::shared_ptr<store::Storage> storage_;
    std::unique_ptr<StorageLink> link_;
};

// The containers the request names, as the node has them now, each with its whole configuration (a reply's
// size limit does not apply here). One whose configuration can't be read is among them, so that its backup
// fails with the cause as any other container's would.
Status findContainers(AgentCore& core, const krl::wire::Backup& request, std::vector<Environment>* found) {
    for (const std::string& eid : request.eids()) {
        std::string ctid;
        Environment env;
        Status status;
        // An ID without a container leaves ctid empty and status ok, so both are checked below;
        // comparing env.eid makes sure that the container described is the one asked for.
        if (core.eids->findCtid(eid, &ctid))
            status = describeContainer(core.layout, ctid, core.eids->rootEid(), *core.eids, &env);
        if (ctid.empty() || !status.ok() || env.eid != eid)
            return Status::error(ErrorCode::kNotFound, "unknown container " + eid);
        found->push_back(std::move(env));
    }
    return Status();
}

// Collects what a destination needs to know about one container: its identity, the chain rules and
// the record's text. Chain limits that the request doesn't give are left alone in rules, and a
// remote destination leaves unset ones out of its message too.
ContainerBackupRequest describe(const AgentCore& core, const Environment& env,
                                const krl::wire::BackupOptions& options) {
    ContainerBackupRequest request;
    store::ContainerInfo& info = request.container;
    info.sourceEid = env.eid;
    info.parentEid = core.eids->rootEid();
    info.veid = env.text;
    const auto& values = env.values;
    auto name = values.find("NAME");
    if (name != values.end()) info.name = name->second;
    info.title = env.name;
    info.hostname = env.hostname;
    info.parentEnvTitle = core.settings.name;
    // The configuration is put together again from the key and value pairs, not copied from the
    // file.
    for (const auto& value : values) info.config += formatKeyValue(value.first, value.second);
    request.rules.requested = static_cast<store::BackupType>(options.backup_type());
    if (options.has_chain_length()) request.rules.chainLength = options.chain_length();
    if (options.has_chain_days()) request.rules.chainDays = options.chain_days();
    request.compression = options.compression();
    request.description = options.description();
    return request;
}

// Makes one backup from plan to commit. An early return drops the destination uncommitted; a
// remote one then cancels a stream that is still open.
Status backupContainer(AgentCore& core, const krl::wire::Backup& request, const Environment& env,
                       Destinations& destinations, const Removals& removals, RequestEvents& events,
                       krl::wire::BackupRecord* committed) {
    const krl::wire::BackupOptions& options = request.options();
    std::unique_ptr<BackupDestination> destination = destinations.make();
    DestinationPlan plan;
    Status status = destination->begin(describe(core, env, options), &plan);
    if (!status.ok()) return status;

    store::ArchiveOptions archiving;
    // baseId and locateIndex belong together: the archiver finds the base's index through the
    // function, whether it lies in local storage or was received from the storage server.
    archiving.backupId = plan.backupId;
    archiving.baseId = plan.baseId;
    archiving.locateIndex = plan.locateIndex;
    archiving.compression = options.compression();
    archiving.ignoreErrors = options.ignore_errors();
    archiving.includes.assign(options.include_files().begin(), options.include_files().end());
    archiving.excludes.assign(options.exclude_files().begin(), options.exclude_files().end());
    archiving.phaseText = "Backing up container " + env.text;
    ProgressRelay relay(events, env.text);
    store::ArchiveStats stats;
    // The archive goes out through the sink, but the index goes to a file, which a remote
    // destination sends only in commit.
    status = store::archiveTree(core.layout.container(env.text) + "/private", plan.indexPath, archiving,
                                &destination->archive(), &relay, &stats);
    std::vector<std::string> notes;
    if (status.ok()) status = destination->commit(removals, committed, &notes);
    if (!status.ok()) return status;
    logLine("container " + env.text + " backed up as " + committed->id());
    // The notes tell what commit removed or couldn't remove; they are reported but can't fail the
    // backup.
    for (const std::string& note : notes) {
        logLine("backup of container " + env.text + ": " + note);
        events.progress(0, note);
    }
    return Status();
}

// A number cast from the wire that matches no case is named full too.
const char* typeName(store::BackupType type) {
    switch (type) {
        case store::BackupType::kIncremental:
            return "incremental";
        case store::BackupType::kDifferential:
            return "differential";
        case store::BackupType::kFull:
            break;
    }
    return "full";
}

}  // namespace

Status backupContainers(AgentCore& core, const krl::wire::Backup& request, RequestEvents& events,
                        krl::wire::BackupList* created) {
    std::vector<Environment> containers;
    Status status = findContainers(core, request, &containers);
    Destinations destinations(core, request);
    if (status.ok()) status = destinations.open();
    if (!status.ok()) return status;
    const krl::wire::BackupOptions& options = request.options();
    std::vector<std::string> failed;
    for (size_t i = 0; i < containers.size(); ++i) {
        const Environment& env = containers[i];
        // With three containers and the second failed under ignore_errors, the third gets an empty
        // backupId and the named backup stays.
        Removals removals;
        removals.olderChains = options.remove_oldest();
        // The named backup goes only once everything before has landed.
        if (i + 1 == containers.size() && failed.empty()) removals.backupId = options.remove_backup_id();
        events.progress(0, "Backing up container " + env.text);
        krl::wire::BackupRecord record;
        status = env.configProblem.empty()
                     ? backupContainer(core, request, env, destinations, removals, events, &record)
                     : Status::error(ErrorCode::kFailed, env.configProblem);
        // The archiver's buffers and tables are freed by now: the agent goes back to its idle size.
        ::malloc_trim(0);
        if (status.ok()) {
            events.progress(0, "Container " + env.text + " backed up as " + record.id() + " (" +
                                   typeName(static_cast<store::BackupType>(record.type())) + ")");
            *created->add_backups() = std::move(record);
            continue;
        }
        // A cancellation ends the request even with ignore_errors. The cause's code is kept, so
        // the caller can still tell a cancellation from a failure.
        if (status.is(ErrorCode::kCancelled) || !options.ignore_errors())
            return Status::error(status.code(),
                                 "can't back up container " + env.text + ": " + status.message());
        logLine("backup of container " + env.text + " failed: " + status.message());
        events.progress(0, "Can't back up container " + env.text + ": " + status.message());
        failed.push_back(env.text);
    }
    // The backups that succeeded stay listed in created even when the request as a whole fails.
    if (failed.empty()) return Status();
    std::string list;
    for (const std::string& ctid : failed) list += (list.empty() ? "" : ", ") + ctid;
    return Status::error(ErrorCode::kFailed, "containers not backed up: " + list);
}

}  // namespace kragent
