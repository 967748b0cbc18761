#ifndef AGENT_NODE_EID_REGISTRY_H_
#define AGENT_NODE_EID_REGISTRY_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/node/node_layout.h"
#include "base/status.h"

namespace kragent {

// The node's stable environment IDs: the root EID, made once, and one EID per container ID, made when the
// container is first seen. Both are kept under the node's root so that they survive restarts. Thread-safe.
class EidRegistry {
public:
    // Reads the kept EIDs, making and keeping the root EID on the first start.
    static base::Status open(const NodeLayout& layout, std::unique_ptr<EidRegistry>* registry);

    const std::string& rootEid() const { return rootEid_; }

    // The container's EID; a container seen for the first time gets a new one, kept before it is returned.
    base::Status containerEid(const std::string& ctid, std::string* eid);

    // The EID is the root EID or one this node gave a container.
    bool isOwn(const std::string& eid);

    // The CTID the container `eid` is bound to; false when none is. An EID bound to several CTIDs (a move
    // under way) gives the one whose folder exists, else the first.
    bool findCtid(const std::string& eid, std::string* ctid);
    // The CTID is bound to an EID.
    bool isBound(const std::string& ctid);
    // Binds `eid` (made elsewhere: a restored container's EID) to `ctid`, replacing what the CTID had;
    // other CTIDs keep the EID as well until unbound.
    base::Status bind(const std::string& ctid, const std::string& eid);
    // Forgets the CTID's EID.
    base::Status unbind(const std::string& ctid);
    // Drops the bindings of CTIDs without a folder whose EID another CTID with a folder has: what a move
    // that stopped half-way leaves.
    base::Status dropStaleAliases();

private:
    EidRegistry(std::string rootEid, std::string containersPath, std::string containersFolder,
                std::map<std::string, std::string> containers);

    // Writes the bindings; the caller holds mutex_.
    base::Status save(const std::map<std::string, std::string>& containers);
    bool folderExists(const std::string& ctid) const;

    const std::string rootEid_;
    const std::string containersPath_;
    const std::string containersFolder_;  // containers/, where a bound CTID's folder is
    std::mutex mutex_;
    std::map<std::string, std::string> containers_;  // CTID -> EID; guarded by mutex_
};

}  // namespace kragent

#endif  // AGENT_NODE_EID_REGISTRY_H_
