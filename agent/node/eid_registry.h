#ifndef AGENT_NODE_EID_REGISTRY_H_
#define AGENT_NODE_EID_REGISTRY_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/base/status.h"
#include "agent/node/node_layout.h"

namespace kragent {

// The node's stable environment IDs: the root EID, made once, and one EID per container ID, made when the
// container is first seen. Both are kept under the node's root so that they survive restarts. Thread-safe.
class EidRegistry {
public:
    // Reads the kept EIDs, making and keeping the root EID on the first start.
    static Status open(const NodeLayout& layout, std::unique_ptr<EidRegistry>* registry);

    const std::string& rootEid() const { return rootEid_; }

    // The container's EID; a container seen for the first time gets a new one, kept before it is returned.
    Status containerEid(const std::string& ctid, std::string* eid);

    // The EID is the root EID or one this node gave a container.
    bool isOwn(const std::string& eid);

private:
    EidRegistry(std::string rootEid, std::string containersPath,
                std::map<std::string, std::string> containers);

    const std::string rootEid_;
    const std::string containersPath_;
    std::mutex mutex_;
    std::map<std::string, std::string> containers_;  // CTID -> EID; guarded by mutex_
};

}  // namespace kragent

#endif  // AGENT_NODE_EID_REGISTRY_H_
