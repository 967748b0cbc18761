/*
 * Recognises remote storage locations and opens the matching kind of space, a pool or a share.
 * Callers get either one through the common StorageSpace pointer.
 */
#include "agent/core/remote_space.h"

#include "store/pool_space.h"
#include "store/share_location.h"
#include "store/share_space.h"

namespace kragent {

using base::Status;

bool isRemoteLocation(const std::string& folder) {
    return store::looksLikeShare(folder) || store::looksLikePool(folder);
}

Status openRemoteSpace(const std::string& folder, const std::string& login, const std::string& password,
                       const store::PoolSettings& pools, bool create,
                       std::unique_ptr<store::StorageSpace>* space) {
    // Whatever doesn't look like a pool is parsed as a share below, so a local folder has no
    // branch of its own here.
    if (store::looksLikePool(folder)) {
        store::PoolLocation location;
        std::unique_ptr<store::PoolSpace> pool;
        Status status = store::parsePoolLocation(folder, &location);
        if (status.ok()) status = store::PoolSpace::open(location, pools, login, password, create, &pool);
        // The caller's pointer is set only on success; otherwise the first failure, from parsing
        // or opening, is returned.
        if (status.ok()) *space = std::move(pool);
        return status;
    }
    store::ShareLocation location;
    std::unique_ptr<store::ShareSpace> share;
    Status status = store::parseShareLocation(folder, &location);
    if (status.ok()) status = store::ShareSpace::open(location, login, password, create, &share);
    if (status.ok()) *space = std::move(share);
    return status;
}

}  // namespace kragent
