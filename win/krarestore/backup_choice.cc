#include "win/krarestore/backup_choice.h"

#include <boost/shared_ptr.hpp>

#include "win/krarestore/backup_catalogue.h"
#include "win/krarestore/restore_target.h"

namespace {

int32_t veidOf(const KRLBackup& backup) { return containerNumber(BackupAttributes(backup).veid); }

// Any container beats none; a backup of the wanted container beats another container's, and a newer one
// beats an older one of the wanted container.
bool better(const KRLBackup& candidate, const KRLBackup& best, int32_t veid) {
    const int32_t bestVeid = veidOf(best);
    const int32_t candidateVeid = veidOf(candidate);
    if (bestVeid == 0) return candidateVeid != 0;
    return candidateVeid == veid && (bestVeid != veid || best.creationTime < candidate.creationTime);
}

}  // namespace

const KRLBackup* chooseBackupOfMissingContainer(const KRLBackupList& backups, int32_t veid,
                                                const KRLEID& localNodeEid) {
    if (backups.empty()) return nullptr;
    const KRLBackup* best = &backups.front();
    for (const KRLBackup& candidate : backups) {
        if (better(candidate, *best, veid)) best = &candidate;
    }
    if (veidOf(*best) != veid) return nullptr;
    boost::shared_ptr<KRLInfo> parent = best->info.getParameter("parent_eid");
    if (!parent || parent->toString() != localNodeEid.toString()) return nullptr;
    return best;
}
