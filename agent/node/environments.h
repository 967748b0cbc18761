#ifndef AGENT_NODE_ENVIRONMENTS_H_
#define AGENT_NODE_ENVIRONMENTS_H_

#include <string>

#include "agent/base/status.h"
#include "agent/node/eid_registry.h"
#include "agent/node/node_layout.h"
#include "agent/node/node_settings.h"
#include "krl.pb.h"

namespace kragent {

// Lists the node and the containers found under its root now: every containers/<CTID>/ve.conf, in CTID
// order. A container whose ve.conf can't be read is left out with a line in the log. Any thread.
Status listEnvironments(const NodeLayout& layout, const NodeSettings& settings, EidRegistry& eids,
                        krl::wire::EnvList* list);

// The node's own environment, the first of the list above.
void describeNode(const NodeSettings& settings, const std::string& rootEid, krl::wire::Env* env);

}  // namespace kragent

#endif  // AGENT_NODE_ENVIRONMENTS_H_
