#ifndef AGENT_NODE_CONTAINER_CLAIMS_H_
#define AGENT_NODE_CONTAINER_CLAIMS_H_

#include <mutex>
#include <set>
#include <string>

#include "base/status.h"

namespace kragent {

// The container IDs that a request is changing now (restoring, renumbering): one change at a time per CTID,
// so that two requests never build or rename the same folder. Thread-safe.
class ContainerClaims {
public:
    // Holds a claim until destroyed.
    class Claim {
    public:
        Claim() = default;
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        friend class ContainerClaims;
        ContainerClaims* owner_ = nullptr;
        std::string ctid_;
    };

    // kBusy naming the container when another request holds it. `claim` must hold none yet.
    base::Status claim(const std::string& ctid, Claim* claim);

private:
    void release(const std::string& ctid);

    std::mutex mutex_;
    std::set<std::string> claimed_;  // guarded by mutex_
};

}  // namespace kragent

#endif  // AGENT_NODE_CONTAINER_CLAIMS_H_
