/*
 * Turns the words a user gave into two lists of containers, then into restore jobs. The
 * constructor loads the backups and fills `excluded` before planning targets, because addExisting
 * and addMissing consult that set. planTarget feeds those two methods, and words neither accepts
 * end up in `cantRestore`. build then pairs each listed container with a backup.
 */
#include "win/krarestore/standard_builder.h"

#include <stdexcept>

#include "win/krarestore/backup_catalogue.h"
#include "win/krarestore/backup_choice.h"
#include "win/krarestore/restore_target.h"

namespace {

constexpr int32_t kServiceContainer = 1;

[[noreturn]] void serviceContainer() { throw std::runtime_error("Cannot restore Service Container."); }

}  // namespace

StandardBuilder::StandardBuilder(const std::list<std::string>& exclusions,
                                 const std::list<std::string>& targets, const char* folderPath) {
    backups = listBackups(true, KRLEID(), folderPath);
    if (!backups || backups->empty()) throw std::runtime_error("No backups to restore.");

    for (const std::string& word : exclusions) {
        const int32_t veid = containerNumber(word);
        if (veid != 0) {
            excluded.insert(veid);
        } else if (KRLEnvPtr container = findByName(word)) {
            excluded.insert(containerIdOf(*container));
        }
    }

    if (targets.empty()) {
        for (const auto& entry : localContainers) {
            // The service container is skipped here because addExisting would throw on it and end
            // the whole default plan.
            if (entry.first != kServiceContainer) addExisting(entry.second, 0);
        }
        return;
    }
    for (const std::string& argument : targets) {
        if (!planTarget(argument)) cantRestore.push_back(argument);
    }
}

bool StandardBuilder::planTarget(const std::string& argument) {
    const RestoreTarget target(argument);
    // The order decides what an ambiguous word means: local ID, local name, backup title, then
    // bare number. If the word gives 101 and nothing local or titled matches, (101, newVeid) goes
    // to `missingTargets`.
    const int32_t veid = containerNumber(target.idPart);
    auto local = localContainers.find(veid);
    if (local != localContainers.end() && addExisting(local->second, target.newVeid)) return true;
    if (addExisting(findByName(target.idPart), target.newVeid)) return true;
    int32_t titled = 0;
    // The first backup with this title decides. Without one `titled` stays 0, which addMissing
    // refuses, so the number is tried next.
    for (const KRLBackup& backup : *backups) {
        BackupAttributes attributes(backup);
        if (attributes.title == target.idPart) {
            titled = containerNumber(attributes.veid);
            break;
        }
    }
    if (addMissing(titled, target.newVeid)) return true;
    return addMissing(veid, target.newVeid);
}

bool StandardBuilder::addExisting(const KRLEnvPtr& container, int32_t newVeid) {
    if (!container) return false;
    const int32_t veid = containerIdOf(*container);
    if (excluded.count(veid) != 0) return false;
    // Exclusion is tested first, so an excluded service container only yields false, while one
    // that is not excluded throws and stops planning. Using its ID as the new ID throws as well.
    if (veid == kServiceContainer || newVeid == kServiceContainer) serviceContainer();
    existingTargets.emplace_back(container, newVeid);
    return true;
}

bool StandardBuilder::addMissing(int32_t veid, int32_t newVeid) {
    if (veid == 0 || excluded.count(veid) != 0) return false;
    if (veid == kServiceContainer || newVeid == kServiceContainer) serviceContainer();
    missingTargets.emplace_back(veid, newVeid);
    return true;
}

void StandardBuilder::build(bool stopOnError, RestoreJobList& jobs) {
    if (existingTargets.empty() && missingTargets.empty()) {
        throw std::runtime_error("There are no Containers to restore.");
    }
    // Jobs collect in a local list, so an exception on the way leaves the caller's `jobs`
    // unchanged.
    RestoreJobList planned;
    for (const auto& target : existingTargets) {
        const KRLEnvPtr& container = target.first;
        const KRLBackup* found = nullptr;
        for (const KRLBackup& backup : *backups) {
            if (backup.sourceEid == container->getEID()) {
                found = &backup;
                break;
            }
        }
        if (!found) {
            reportMissingBackup(container->toString(), stopOnError);
            ++ignoredTargets;
            continue;
        }
        // A new ID of 0 means the container keeps its own, so the job below takes its label and ID
        // from the local container, not from the backup record.
        if (target.second != 0) {
            planned.push_back(makeJob(*found, target.second, 0));
            continue;
        }
        RestoreJobPtr job(new RestoreJob());
        job->backupId = found->backupId;
        job->label = container->toString();
        job->veid = containerIdOf(*container);
        planned.push_back(job);
    }
    for (const auto& target : missingTargets) {
        const KRLBackup* found = chooseBackupOfMissingContainer(*backups, target.first, localNodeEid);
        if (!found) {
            reportMissingBackup("#" + std::to_string(target.first), stopOnError);
            ++ignoredTargets;
            continue;
        }
        planned.push_back(makeJob(*found, target.second, target.first));
    }
    jobs.splice(jobs.end(), planned);
}
