#ifndef AGENT_NODE_NODE_KEY_H_
#define AGENT_NODE_NODE_KEY_H_

#include <sodium.h>

#include <memory>
#include <string>

#include "base/status.h"

namespace kragent {

// The node's secret key (a file of mode 0600 under the root) that seals the secrets the agent keeps, such as
// the storage password, so that they never rest in the clear. Immutable once loaded; any thread.
class NodeKey {
public:
    // Reads the key, making it on the first start.
    static base::Status loadOrCreate(const std::string& path, std::unique_ptr<NodeKey>* key);
    ~NodeKey();
    NodeKey(const NodeKey&) = delete;
    NodeKey& operator=(const NodeKey&) = delete;

    // Authenticated encryption under a fresh nonce, as hex text.
    std::string seal(const std::string& plain) const;
    // The inverse of seal; fails when the text was not sealed with this key or was altered.
    base::Status open(const std::string& sealed, std::string* plain) const;

private:
    NodeKey() = default;

    unsigned char key_[crypto_secretbox_KEYBYTES];
};

}  // namespace kragent

#endif  // AGENT_NODE_NODE_KEY_H_
