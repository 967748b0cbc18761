#ifndef WIN_KRARESTORE_JOB_LIST_BUILDER_H_
#define WIN_KRARESTORE_JOB_LIST_BUILDER_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "krl/krl_backup.h"
#include "krl/krl_eid.h"
#include "krl/krl_env.h"
#include "win/krarestore/restore_job.h"

using RestoreJobList = std::list<RestoreJobPtr>;

// Turns the restore command's target arguments into the ordered list of restore jobs, before anything is
// restored. The base reads the local node's containers once; a planning failure is a std::runtime_error
// whose message is the user's. Main thread only.
class JobListBuilder {
public:
    virtual ~JobListBuilder() = default;
    JobListBuilder(const JobListBuilder&) = delete;
    JobListBuilder& operator=(const JobListBuilder&) = delete;

    // Moves the planned jobs, in order, to the end of `jobs`. Without stopOnError a target without a
    // backup is reported as ignored instead of failing the planning.
    virtual void build(bool stopOnError, RestoreJobList& jobs) = 0;

    KRLEID localNodeEid;
    // The local node's containers by container ID.
    std::map<int32_t, KRLEnvPtr> localContainers;
    // Target arguments that no planning step applied to, as written.
    std::list<std::string> cantRestore;
    // Targets that build reported as ignored: the run leaves them undone.
    int ignoredTargets = 0;

protected:
    // Reads the local node's containers; fails when the node lists none at all.
    JobListBuilder();

    // The first local container, in ID order, whose identifying text or configured name is `word`.
    KRLEnvPtr findByName(const std::string& word) const;
    // A job restoring `backup`: as the container `veid` without a new ID; with a new ID that names a local
    // container, onto that container, which must be the backup's own; else as a new container.
    RestoreJobPtr makeJob(const KRLBackup& backup, int32_t newVeid, int32_t veid) const;
};

// The container ID of an environment's configuration; 0 when it names none.
int32_t containerIdOf(const KRLEnv& environment);

// Reports that no backup of the container named `name` can be restored: fails the planning with
// stopOnError, else warns on stderr that the target is ignored.
void reportMissingBackup(const std::string& name, bool stopOnError);

#endif  // WIN_KRARESTORE_JOB_LIST_BUILDER_H_
