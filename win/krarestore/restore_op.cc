/*
 * Runs one restore job as a chain of agent requests and blocks until it ends. run() calls start(),
 * which builds the handler and the chain, then sleeps on the handler's waiter and reads its flags
 * once woken. The steps share the job through the chain's request context: the query step has
 * envInfo filled, and the move step reads it. A step that fails stores its error in the chain,
 * from where reportStepFailure passes it to the handler.
 */
#include "win/krarestore/restore_op.h"

#include <boost/make_shared.hpp>
#include <set>
#include <stdexcept>

#include "common/node.h"
#include "common/signal_handler.h"
#include "common/storage_server.h"
#include "krl/krl_agents.h"
#include "krl/krl_env_config.h"
#include "win/krarestore/storage_location.h"

namespace {

constexpr int32_t kStepFlags = 8;
constexpr int32_t kQueryAll = -1;

// The cast is unchecked: it holds because start() gives the chain a RestoreJob as its context.
RestoreJob& jobOf(const KRLComplexRequestHandler& complex) {
    return static_cast<RestoreJob&>(*complex.getRequestContext());
}

// The stored error is the one reportStepFailure reads back with getLastUserError() and prints.
int32_t stepFailed(KRLComplexRequestHandler& complex, const char* message) {
    KRLRequestErrorData error;
    error.code = 1;
    error.message = message;
    complex.setLastUserError(error);
    return KRLComplexRequestHandler::KRL_STEP_FAILED;
}

int32_t sent(KRLComplexRequestHandler& complex, int32_t status) {
    if (status != 0) return stepFailed(complex, "Cannot send request to Agent.");
    return KRLComplexRequestHandler::KRL_STEP_SENT;
}

}  // namespace

RestoreOp::RestoreOp(const char* folderPath, bool force) : options(boost::make_shared<KRLRestoreOptions>()) {
    options->force = force;
    if (folderPath != nullptr) {
        // The path and storageGiven are set together; restoreStep copies both into the transfer
        // scope, so without a folder its isSet stays false.
        options->storage = storageLocation(folderPath);
        options->storageGiven = true;
    }
}

bool RestoreOp::run(const RestoreJobPtr& job) {
    boost::intrusive_ptr<RestoreOpHandler> handler = start(job);
    SignalHandler interrupt(handler.get());
    handler->waiter.wait(0);
    // Checked before the state, since cancel() sets only this flag and leaves the state wherever
    // the chain had brought it.
    if (handler->cancelled) throw std::runtime_error("Restoring has been canceled.");
    // Only a reported success counts: a chain that ended timed out or broken is as failed as one that
    // reported an error.
    return handler->state != RestoreOpHandler::kSucceeded;
}

boost::intrusive_ptr<RestoreOpHandler> RestoreOp::start(const RestoreJobPtr& job) {
    boost::intrusive_ptr<RestoreOpHandler> handler(new RestoreOpHandler(job->label, job->backupId));
    // The callback holds a plain pointer, which does not keep the handler alive.
    RestoreOpHandler* reported = handler.get();
    boost::intrusive_ptr<KRLComplexRequestHandler> complex(new KRLComplexRequestHandler(
        handler, job,
        [reported](KRLComplexRequestHandler& chain) { return reportStepFailure(*reported, chain); }));
    // The steps hold what they use themselves: a cancelled chain may still be ending after this operation
    // is gone.
    boost::shared_ptr<KRLRestoreOptions> sentOptions = options;
    complex->addStepInfo(
        {"restore VE", kStepFlags,
         [sentOptions](KRLComplexRequestHandler& chain) { return restoreStep(sentOptions, chain); },
         nullptr});
    // With newVeid 0 the chain is the restore alone; with 205 it is restore, query, move, in that
    // order, because the move needs the configuration the query reads back.
    if (job->newVeid != 0) {
        complex->addStepInfo({"query VE", kStepFlags, &RestoreOp::queryStep, nullptr});
        complex->addStepInfo({"move VE", kStepFlags, &RestoreOp::moveStep, nullptr});
    }
    if (complex->start() != 0) throw std::runtime_error("Cannot start restore.");
    return handler;
}

int32_t RestoreOp::restoreStep(const boost::shared_ptr<KRLRestoreOptions>& options,
                               KRLComplexRequestHandler& complex) {
    RestoreJob& job = jobOf(complex);
    boost::shared_ptr<Node> node = makeLocalNode();
    const KRLEID root = node->accessPoint->getRootEID();
    KRLBackupMAgentT manager(root, node->accessPoint);
    KRLTransferScope scope;
    scope.direction = KRLTransferScope::kFetch;
    scope.backupId = job.backupId;
    scope.storageFolder.isSet = options->storageGiven;
    scope.storageFolder.value = options->storage.path;
    boost::shared_ptr<KRLConnectionInfo> storage = connectionInfoFor(node->address, scope);
    manager.async(&complex, "");
    manager.log(true);
    return sent(complex,
                manager.progress(true)->restore(job.backupId, storage, options, root, job.newEid, job.veid));
}

int32_t RestoreOp::queryStep(KRLComplexRequestHandler& complex) {
    RestoreJob& job = jobOf(complex);
    boost::shared_ptr<Node> node = makeLocalNode();
    KRAEnvMAgent environments(node->accessPoint->getRootEID(), node->accessPoint);
    // The container was just restored under newEid, which is set whenever newVeid is not 0, the
    // only case in which this step is added.
    const std::set<KRLEID> eids{job.newEid};
    return sent(complex, environments.async(&complex, "")->getEnvInfo(eids, job.envInfo, kQueryAll));
}

int32_t RestoreOp::moveStep(KRLComplexRequestHandler& complex) {
    RestoreJob& job = jobOf(complex);
    // Calling front() on an empty list is undefined, so an answer without a container has to end
    // the step here.
    if (job.envInfo.empty()) return stepFailed(complex, "There is no CT information.");
    const KRLEnvPtr& restored = job.envInfo.front();
    KRAEnvConfig current(restored->getConfig());
    int32_t veid = 0;
    // A container that already has the wanted ID needs no move. When the ID cannot be read, the
    // move is still sent.
    if (current.getVeid(veid) == KRL_OK && veid == job.newVeid)
        return KRLComplexRequestHandler::KRL_STEP_SKIPPED;
    current.setVeid(job.newVeid);
    auto config = boost::make_shared<KRAEnvConfig>(current);
    boost::shared_ptr<Node> node = makeLocalNode();
    KRAMigratorAgent migrator(node->accessPoint->getRootEID(), node->accessPoint);
    return sent(complex, migrator.async(&complex, "")->move(job.newEid, config));
}

// The order matters: handleError sets the state to kFailed before handleFinish wakes the thread in
// run(), which then reads that state.
int32_t RestoreOp::reportStepFailure(RestoreOpHandler& handler, KRLComplexRequestHandler& complex) {
    handler.handleError(complex.getLastUserError());
    handler.handleFinish();
    return KRLComplexRequestHandler::KRL_CHAIN_FAILED;
}
