/*
 * Keeps the claimed CTIDs in a set: claim inserts or refuses without waiting, and the Claim's
 * destructor erases.
 */
#include "agent/node/container_claims.h"

namespace kragent {
using base::ErrorCode;
using base::Status;

ContainerClaims::Claim::~Claim() {
    if (owner_ != nullptr) owner_->release(ctid_);
}

Status ContainerClaims::claim(const std::string& ctid, Claim* claim) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!claimed_.insert(ctid).second)
        return Status::error(ErrorCode::kBusy, "container " + ctid + " is busy with another request");
    // Set only after the insert, so a refused Claim has no owner and releases nothing.
    claim->owner_ = this;
    claim->ctid_ = ctid;
    return Status();
}

void ContainerClaims::release(const std::string& ctid) {
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_.erase(ctid);
}

}  // namespace kragent
