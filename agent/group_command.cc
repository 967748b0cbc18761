/*
 * Prepares the node's root, creates the group key in it, and returns 0, or 1 after logging the
 * first step that failed.
 */
#include "agent/group_command.h"

#include "agent/group_trust.h"
#include "agent/log.h"
#include "agent/node_layout.h"

namespace kragent {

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
