#ifndef STORE_POOL_LEASE_H_
#define STORE_POOL_LEASE_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/status.h"
#include "store/pool_connection.h"
#include "store/storage_space.h"

namespace store {

// The lock on a pending folder of a pool's storage: an exclusive RADOS lock on the object "lock.FOLDER",
// leased for the settings' lease and renewed by a thread of its own at a third of it. A writer that dies (or
// loses the cluster for longer than the lease) stops renewing, and once the lease runs out the next writer
// may take the lock and clear what it left; a live writer's lock is never broken. Releasing deletes the
// object.
class PoolLease : public SpaceLock {
public:
    // *taken is false (and nothing held) when another holder has the lock.
    static base::Status take(std::shared_ptr<PoolConnection> connection, const std::string& folder,
                             std::unique_ptr<PoolLease>* lease, bool* taken);
    ~PoolLease() override;

private:
    PoolLease(std::shared_ptr<PoolConnection> connection, std::string object, std::string cookie);
    int lock(bool renewing) const;
    void renew();

    const std::shared_ptr<PoolConnection> connection_;
    const std::string object_;
    const std::string cookie_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread renewer_;
};

}  // namespace store

#endif  // STORE_POOL_LEASE_H_
