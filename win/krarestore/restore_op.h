#ifndef WIN_KRARESTORE_RESTORE_OP_H_
#define WIN_KRARESTORE_RESTORE_OP_H_

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "krl/krl_backup.h"
#include "krl/krl_complex_request_handler.h"
#include "win/krarestore/restore_job.h"
#include "win/krarestore/restore_op_handler.h"

// Carries out one restore job on the local node as one chain of requests: "restore VE", then, for a new
// container ID, "query VE" and "move VE". Built by the restore command on the main thread; the steps run
// on the library's threads.
class RestoreOp {
public:
    // `folderPath`: the --backup-folder-path text, or null.
    RestoreOp(const char* folderPath, bool force);

    // Restores the job and waits for its end, Ctrl-C cancelling it. True when the job failed; throws
    // std::runtime_error when the chain could not start or was cancelled.
    bool run(const RestoreJobPtr& job);
    // Starts the chain; returns its handler.
    boost::intrusive_ptr<RestoreOpHandler> start(const RestoreJobPtr& job);

    // The steps. Each returns KRL_STEP_SENT once its request is on its way, KRL_STEP_SKIPPED when there is
    // nothing to do, or KRL_STEP_FAILED after storing its error in the chain.
    static int32_t restoreStep(const boost::shared_ptr<KRLRestoreOptions>& options,
                               KRLComplexRequestHandler& complex);
    static int32_t queryStep(KRLComplexRequestHandler& complex);
    static int32_t moveStep(KRLComplexRequestHandler& complex);
    // Reports a step that could not send its request to the job's handler, which then ends.
    static int32_t reportStepFailure(RestoreOpHandler& handler, KRLComplexRequestHandler& complex);

    boost::shared_ptr<KRLRestoreOptions> options;
};

#endif  // WIN_KRARESTORE_RESTORE_OP_H_
