#ifndef WIN_KRARESTORE_TREAT_AS_BACKUP_ID_H_
#define WIN_KRARESTORE_TREAT_AS_BACKUP_ID_H_

#include <list>
#include <string>

#include "win/krarestore/job_list_builder.h"

// Plans the restore of backups named by their IDs ("BackupID[:New CTID]"), each looked up in the storage
// server's default folder. Looks the backups up when built.
class TreatAsBackupID : public JobListBuilder {
public:
    // `exclusions`: backup IDs to skip, compared as written. `container`: the container the user named
    // with a backup ID (-b), by ID or name, which is the one restored; empty when only backup IDs were
    // named, each restoring the container its record names.
    TreatAsBackupID(const std::list<std::string>& exclusions, const std::list<std::string>& targets,
                    const std::string& container);

    void build(bool stopOnError, RestoreJobList& jobs) override;

    RestoreJobList jobs;
    // Backup IDs the storage server did not return, in argument order.
    std::list<std::string> unavailable;

private:
    // The ID of the container the user named: a local container's, else the number written, else that of
    // the backup when its title is the word; 0 when none.
    int32_t namedContainer(const std::string& word, const KRLBackup& backup) const;
};

#endif  // WIN_KRARESTORE_TREAT_AS_BACKUP_ID_H_
