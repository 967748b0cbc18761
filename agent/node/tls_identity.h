#ifndef AGENT_NODE_TLS_IDENTITY_H_
#define AGENT_NODE_TLS_IDENTITY_H_

#include <string>

#include "agent/node/node_layout.h"
#include "agent/node/node_settings.h"
#include "base/status.h"

namespace kragent {

// The node's TLS identity: what its TCP server presents, and what it trusts when it reaches other nodes.
// Immutable once loaded; any thread.
struct TlsIdentity {
    std::string keyPem;
    std::string certificatePem;
    std::string fingerprint;  // of certificatePem, as certificateFingerprint gives it
    // The CA certificate (PEM) that vouches for peers; empty when peers are pinned by fingerprint.
    std::string caPem;
};

// Reads the certificate and key node.conf names, or the node's own (DIR/tls.key, mode 0600, and
// DIR/tls.crt), making them at the first start. A key readable by others than its owner is refused.
base::Status loadTlsIdentity(const NodeLayout& layout, const NodeSettings& settings, TlsIdentity* identity);

}  // namespace kragent

#endif  // AGENT_NODE_TLS_IDENTITY_H_
