/*
 * Runs the restore commands: plans every job first, then carries them out one by one in list
 * order. makePlanner picks the JobListBuilder that fits the arguments, its build fills the queue,
 * and restoreCommand runs a RestoreOp on the front job until the queue is empty or a failure stops
 * it. Jobs left in the queue mark a run that stopped early. A restore of separate files bypasses
 * planner and queue.
 */
#include "win/krarestore/restore_commands.h"

#include <iostream>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/process_exit.h"
#include "win/krarestore/file_restore.h"
#include "win/krarestore/job_list_builder.h"
#include "win/krarestore/restore_errors.h"
#include "win/krarestore/restore_global_options.h"
#include "win/krarestore/restore_op.h"
#include "win/krarestore/standard_builder.h"
#include "win/krarestore/treat_as_backup_id.h"

namespace {

std::unique_ptr<JobListBuilder> makePlanner(const RestoreArguments& arguments, const char* folderPath) {
    const bool asBackupIds = restoreGlobalOptions.asBackupIds;
    if (arguments.command == RestoreOne) {
        const SingleArguments& single = arguments.single;
        // An explicit backup ID is tested first, so it wins over asBackupIds. Only here does the
        // container argument travel separately, as the third argument, instead of being the target
        // itself.
        if (!single.backupId.empty()) {
            return std::unique_ptr<JobListBuilder>(
                new TreatAsBackupID({}, {single.backupId}, single.containerSpec));
        }
        if (asBackupIds) {
            return std::unique_ptr<JobListBuilder>(new TreatAsBackupID({}, {single.containerSpec}, ""));
        }
        return std::unique_ptr<JobListBuilder>(new StandardBuilder({}, {single.containerSpec}, folderPath));
    }
    if (asBackupIds) {
        return std::unique_ptr<JobListBuilder>(
            new TreatAsBackupID(arguments.excludeIds, arguments.includeIds, ""));
    }
    return std::unique_ptr<JobListBuilder>(
        new StandardBuilder(arguments.excludeIds, arguments.includeIds, folderPath));
}

}  // namespace

bool restoreCommand(const RestoreArguments& arguments) {
    if (arguments.command == RestoreFiles) {
        restoreFilesCommand(arguments.single, arguments.latestOnly);
        // Failures leave restoreFilesCommand as exceptions, so getting here means success.
        return true;
    }
    const bool force = restoreGlobalOptions.force;
    const char* folderPath = restoreGlobalOptions.folderPathOrNull();
    RestoreJobList jobs;
    std::list<std::string> cantRestore;
    int ignoredTargets = 0;
    try {
        std::unique_ptr<JobListBuilder> planner = makePlanner(arguments, folderPath);
        planner->build(!force, jobs);
        // The planner dies with this block, so its leftovers are copied out for the report at the
        // end.
        cantRestore = planner->cantRestore;
        ignoredTargets = planner->ignoredTargets;
    } catch (const std::runtime_error& failure) {
        // Nothing has been touched yet: the run ends here.
        throw ProcessExit(failure.what(), 1);
    }

    bool anyFailed = false;
    while (!jobs.empty()) {
        RestoreOp operation(folderPath, force);
        bool failed = false;
        try {
            failed = operation.run(jobs.front());
        } catch (const std::runtime_error& failure) {
            std::cerr << failure.what() << std::endl;
            // An exception ends the loop even with force, and its job stays in the queue.
            break;
        }
        // The failed job stays at the front so that the check after the loop throws; with force it
        // is popped and only anyFailed remembers it.
        if (failed && !force) break;
        anyFailed = anyFailed || failed;
        jobs.pop_front();
    }
    for (const std::string& argument : cantRestore) {
        std::cerr << "Can't restore container: " << argument << std::endl;
    }
    if (!jobs.empty()) throw DIDodezur::Error("Restore operation failed.");
    // --force only lets the other targets go on: a failed job or a target left out still fails the run,
    // after the lines that said why.
    return !anyFailed && cantRestore.empty() && ignoredTargets == 0;
}
