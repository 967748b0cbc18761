/*
 * Prepares the layout under the root before making the group key in it; the first failure is
 * logged and gives exit status 1.
 */
#include "agent/cli/group_command.h"

#include "agent/base/log.h"
#include "agent/group/group_trust.h"
#include "agent/node/node_layout.h"

namespace kragent {
using base::Status;

int runGroupInit(const std::string& root) {
    NodeLayout layout(root);
    Status status = layout.prepare();
    if (status.ok()) status = GroupTrust::create(layout.groupKey());
    if (!status.ok()) {
        logLine(status.message());
        return 1;
    }
    logLine("server group key made in " + layout.groupKey() + ": copy it to every member's root");
    return 0;
}

}  // namespace kragent
