#include "win/krarestore/treat_as_backup_id.h"

#include <iostream>
#include <set>
#include <stdexcept>

#include "win/krarestore/backup_catalogue.h"
#include "win/krarestore/restore_target.h"

TreatAsBackupID::TreatAsBackupID(const std::list<std::string>& exclusions,
                                 const std::list<std::string>& targets) {
    const std::set<std::string> skipped(exclusions.begin(), exclusions.end());
    for (const std::string& argument : targets) {
        const RestoreTarget target(argument);
        if (skipped.count(target.idPart) != 0) continue;
        KRLBackup backup;
        if (findBackup(target.idPart, nullptr, backup)) {
            unavailable.push_back(target.idPart);
        } else {
            jobs.push_back(makeJob(backup, target.newVeid));
        }
    }
}

void TreatAsBackupID::build(bool stopOnError, RestoreJobList& planned) {
    if (stopOnError && !unavailable.empty()) {
        throw std::runtime_error("Backup " + unavailable.front() + " info is not available.");
    }
    for (const std::string& id : unavailable) {
        std::cerr << "Backup " << id << " info is not available [ignored]" << std::endl;
        ++ignoredTargets;
    }
    planned.splice(planned.end(), jobs);
}
