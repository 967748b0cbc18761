#ifndef WIN_KRARESTORE_STANDARD_BUILDER_H_
#define WIN_KRARESTORE_STANDARD_BUILDER_H_

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <utility>

#include "win/krarestore/job_list_builder.h"

// Plans the restore of containers named by ID or name: the local containers from their newest backups,
// containers the node no longer has from the newest backup made of them on this node. Plans when built.
class StandardBuilder : public JobListBuilder {
public:
    // `folderPath`: the --backup-folder-path text, or null. No targets: every local container but the
    // service one.
    StandardBuilder(const std::list<std::string>& exclusions, const std::list<std::string>& targets,
                    const char* folderPath);

    // Existing containers first, then missing ones, each in argument order.
    void build(bool stopOnError, RestoreJobList& jobs) override;

    // Local containers with the container ID each must get (0: its own).
    std::list<std::pair<KRLEnvPtr, int32_t>> existingTargets;
    // Container IDs the node does not have, with the container ID each must get.
    std::list<std::pair<int32_t, int32_t>> missingTargets;
    // The storage server's newest backup of each container.
    boost::shared_ptr<KRLBackupList> backups;
    std::set<int32_t> excluded;

private:
    // False when the argument matched no step.
    bool planTarget(const std::string& argument);
    bool addExisting(const KRLEnvPtr& container, int32_t newVeid);
    bool addMissing(int32_t veid, int32_t newVeid);
};

#endif  // WIN_KRARESTORE_STANDARD_BUILDER_H_
