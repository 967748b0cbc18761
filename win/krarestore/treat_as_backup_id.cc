/*
 * Looks up each backup when constructed and sorts the results into jobs, unavailable IDs and words
 * without a container ID. build reports the unavailable ones and hands over the jobs. They move
 * out of this object, so a second call adds none.
 */
#include "win/krarestore/treat_as_backup_id.h"

#include <iostream>
#include <set>
#include <stdexcept>

#include "win/krarestore/backup_catalogue.h"
#include "win/krarestore/restore_target.h"

TreatAsBackupID::TreatAsBackupID(const std::list<std::string>& exclusions,
                                 const std::list<std::string>& targets, const std::string& container) {
    const std::set<std::string> skipped(exclusions.begin(), exclusions.end());
    for (const std::string& argument : targets) {
        const RestoreTarget target(argument);
        if (skipped.count(target.idPart) != 0) continue;
        KRLBackup backup;
        // A true result means the lookup failed.
        if (findBackup(target.idPart, nullptr, backup)) {
            unavailable.push_back(target.idPart);
            continue;
        }
        const int32_t veid = container.empty() ? containerNumber(BackupAttributes(backup).veid)
                                               : namedContainer(container, backup);
        // One ID is enough: with `veid` 0 and a new ID of 205 the job is still planned.
        if (veid == 0 && target.newVeid == 0) {
            cantRestore.push_back(container.empty() ? target.idPart : container);
        } else {
            jobs.push_back(makeJob(backup, target.newVeid, veid));
        }
    }
}

void TreatAsBackupID::build(bool stopOnError, RestoreJobList& planned) {
    // Throwing before the splice leaves `planned` untouched.
    if (stopOnError && !unavailable.empty()) {
        throw std::runtime_error("Backup " + unavailable.front() + " info is not available.");
    }
    for (const std::string& id : unavailable) {
        std::cerr << "Backup " << id << " info is not available [ignored]" << std::endl;
        ++ignoredTargets;
    }
    planned.splice(planned.end(), jobs);
}

int32_t TreatAsBackupID::namedContainer(const std::string& word, const KRLBackup& backup) const {
    const int32_t veid = containerNumber(word);
    // A local container with this number wins over one whose name is the same digits; a number
    // that is not local gives way to a name.
    if (localContainers.count(veid) != 0) return veid;
    if (KRLEnvPtr named = findByName(word)) return containerIdOf(*named);
    if (veid != 0) return veid;
    BackupAttributes attributes(backup);
    return attributes.title == word ? containerNumber(attributes.veid) : 0;
}
