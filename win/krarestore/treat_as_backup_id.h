#ifndef WIN_KRARESTORE_TREAT_AS_BACKUP_ID_H_
#define WIN_KRARESTORE_TREAT_AS_BACKUP_ID_H_

#include <list>
#include <string>

#include "win/krarestore/job_list_builder.h"

// Plans the restore of backups named by their IDs ("BackupID[:New CTID]"), each looked up in the storage
// server's default folder. Looks the backups up when built.
class TreatAsBackupID : public JobListBuilder {
public:
    // `exclusions`: backup IDs to skip, compared as written.
    TreatAsBackupID(const std::list<std::string>& exclusions, const std::list<std::string>& targets);

    void build(bool stopOnError, RestoreJobList& jobs) override;

    RestoreJobList jobs;
    // Backup IDs the storage server did not return, in argument order.
    std::list<std::string> unavailable;
};

#endif  // WIN_KRARESTORE_TREAT_AS_BACKUP_ID_H_
