#ifndef AGENT_NODE_ENVIRONMENTS_H_
#define AGENT_NODE_ENVIRONMENTS_H_

#include <map>
#include <string>
#include <vector>

#include "agent/node/eid_registry.h"
#include "agent/node/node_layout.h"
#include "agent/node/node_settings.h"
#include "base/status.h"

namespace kragent {

// An environment as the agent describes it: the node, or one of its containers.
struct Environment {
    std::string eid;
    std::string parentEid;  // empty for a node
    std::string type;       // "node" or "calvento"
    std::string text;       // the environment's own identifying text
    std::string name;
    std::string hostname;
    std::vector<std::string> addresses;
    std::map<std::string, std::string> values;  // a container's configuration, KEY -> value, from its ve.conf
    // Empty, or for a container described without its configuration, why: its name is then its CTID, and it
    // has no host name, addresses or values.
    std::string configProblem;
};

// Lists the node and the containers found under its root now: every containers/<CTID>/ve.conf, in CTID
// order. A container whose ve.conf can't be read (malformed, too large or no file), or that would make the
// list too large for a reply, is listed without its configuration, with a line in the log that names the
// cause; one whose EID can't be kept is left out, with such a line. Any thread.
base::Status listEnvironments(const NodeLayout& layout, const NodeSettings& settings, EidRegistry& eids,
                              std::vector<Environment>* list);

// Describes the container `ctid` as the list above does, with its whole configuration whatever its size.
// ErrorCode::kNotFound when its folder has no ve.conf (the container vanished, or it is no container); an
// error when its EID can't be kept. Any thread.
base::Status describeContainer(const NodeLayout& layout, const std::string& ctid, const std::string& rootEid,
                               EidRegistry& eids, Environment* env);

// The node's own environment, the first of the list above.
Environment describeNode(const NodeSettings& settings, const std::string& rootEid);

}  // namespace kragent

#endif  // AGENT_NODE_ENVIRONMENTS_H_
