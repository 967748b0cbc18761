#ifndef WIN_KRARESTORE_RESTORE_JOB_H_
#define WIN_KRARESTORE_RESTORE_JOB_H_

#include <boost/intrusive_ptr.hpp>
#include <cstdint>
#include <list>
#include <string>

#include "krl/krl_eid.h"
#include "krl/krl_env.h"
#include "krl/krl_ref_counter.h"

// One planned restore of a backup onto the local node. Reference counted because the request chain that
// carries it out holds it as its context while the planner's list holds it too.
class RestoreJob : public KRLRefCounter {
public:
    std::string backupId;
    // The container ID the restored container must end up with; 0 keeps the one the restore gives it.
    int32_t newVeid = 0;
    // The EID the agent restores the container under: a fresh one when newVeid is not 0, else empty.
    KRLEID newEid;
    // Without a new EID, the container restored (made again when it is gone): the one the user named, so
    // that the agent refuses a backup that is not that container's.
    int32_t veid = 0;
    // How the container is named in the progress lines.
    std::string label;
    // The restored container as the environment query read it back; written by that step's request.
    std::list<KRLEnvPtr> envInfo;
};

using RestoreJobPtr = boost::intrusive_ptr<RestoreJob>;

#endif  // WIN_KRARESTORE_RESTORE_JOB_H_
