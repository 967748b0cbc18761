/*
 * Gives the job planners their common base: a map of the local node's containers, a search in it
 * by name, and the step that turns one backup into a job. The constructor fills the map, and
 * findByName and makeJob work from that snapshot. makeJob relies on it to tell a restore onto an
 * existing container from the creation of a new one.
 */
#include "win/krarestore/job_list_builder.h"

#include <boost/shared_ptr.hpp>
#include <iostream>
#include <stdexcept>

#include "common/node.h"
#include "krl/krl_env_config.h"
#include "win/krarestore/backup_catalogue.h"
#include "win/krarestore/fresh_eid.h"

int32_t containerIdOf(const KRLEnv& environment) {
    int32_t veid = 0;
    KRAEnvConfig(environment.getConfig()).getVeid(veid);
    return veid;
}

// Does not raise ignoredTargets: a caller that gets control back has to count the target itself.
void reportMissingBackup(const std::string& name, bool stopOnError) {
    const std::string message = "Can't find backup for container " + name;
    if (stopOnError) throw std::runtime_error(message + "\nNo suitable backup to restore.\n");
    std::cerr << message << " [ignored]" << std::endl;
}

JobListBuilder::JobListBuilder() {
    boost::shared_ptr<Node> node = makeLocalNode();
    localNodeEid = node->accessPoint->getRootEID();
    boost::intrusive_ptr<KRLEnvCache> cache = node->accessPoint->getEnvCache();
    boost::shared_ptr<KRLEnvList> list = cache ? cache->getEnvList() : nullptr;
    if (!list) throw std::runtime_error("Cannot list Containers.");
    for (const KRLEnvPtr& environment : list->envs) {
        if (environment->getParentEID() != localNodeEid || environment->getType() != "calvento") continue;
        const int32_t veid = containerIdOf(*environment);
        // Zero stands for no container ID here and in makeJob, so an environment without one stays
        // out of the map.
        if (veid != 0) localContainers[veid] = environment;
    }
}

KRLEnvPtr JobListBuilder::findByName(const std::string& word) const {
    for (const auto& entry : localContainers) {
        const KRLEnvPtr& container = entry.second;
        if (container->toString() == word) return container;
        KRLOptionalProperty<std::string> name;
        if (container->getConfig() && container->getConfig()->getName(name) == KRL_OK && name.value == word) {
            return container;
        }
    }
    return nullptr;
}

RestoreJobPtr JobListBuilder::makeJob(const KRLBackup& backup, int32_t newVeid, int32_t veid) const {
    RestoreJobPtr job(new RestoreJob());
    job->backupId = backup.backupId;
    // With only 101 local, newVeid 101 gives a job with veid 101; newVeid 205 gives a job with
    // newVeid 205 and a fresh EID; newVeid 0 skips the lookup and leaves the container to the veid
    // argument.
    auto existing = newVeid != 0 ? localContainers.find(newVeid) : localContainers.end();
    if (existing != localContainers.end()) {
        if (backup.sourceEid != existing->second->getEID()) {
            throw std::runtime_error(
                "Restoring existing Container from a backup of another Container is not supported.");
        }
        job->label = existing->second->toString();
        job->veid = newVeid;
        return job;
    }
    job->newVeid = newVeid;
    job->label = BackupAttributes(backup).title;
    if (newVeid != 0) {
        job->newEid = freshEid();
    } else {
        job->veid = veid;
    }
    return job;
}
