#ifndef AGENT_NODE_NODE_LAYOUT_H_
#define AGENT_NODE_NODE_LAYOUT_H_

#include <string>

#include "base/status.h"

namespace kragent {

// The places under the node's root folder (DIR) where everything the node has is kept. Immutable; any thread.
class NodeLayout {
public:
    explicit NodeLayout(std::string root);

    // Creates the root with its containers/ and backups/ folders where missing, and checks that the root is
    // a folder of the agent's user that nobody else may enter, and that the files holding secrets are
    // readable by the agent's user only.
    base::Status prepare() const;

    const std::string& root() const { return root_; }
    std::string nodeConf() const { return root_ + "/node.conf"; }
    std::string containers() const { return root_ + "/containers"; }
    std::string container(const std::string& ctid) const { return containers() + "/" + ctid; }
    std::string backups() const { return root_ + "/backups"; }
    // Private scratch files of running requests (entry indexes on their way to another node's storage).
    std::string spool() const { return root_ + "/spool"; }
    std::string users() const { return root_ + "/users"; }
    // The local catalogues of storages on network shares, one folder per share location.
    std::string shareCatalogues() const { return root_ + "/share-catalogues"; }
    std::string nodeKey() const { return root_ + "/node.key"; }
    std::string tlsKey() const { return root_ + "/tls.key"; }
    std::string tlsCertificate() const { return root_ + "/tls.crt"; }
    std::string groupKey() const { return root_ + "/group.key"; }
    std::string storageConf() const { return root_ + "/storage.conf"; }
    std::string nodeEid() const { return root_ + "/node.eid"; }
    std::string containerEids() const { return root_ + "/container.eids"; }
    std::string lock() const { return root_ + "/kragent.lock"; }

private:
    std::string root_;
};

}  // namespace kragent

#endif  // AGENT_NODE_NODE_LAYOUT_H_
