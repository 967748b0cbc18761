#include "store/pool_lease.h"

#include <sys/time.h>

#include <cerrno>
#include <chrono>

#include "base/random_id.h"

namespace store {

using base::Status;

namespace {

constexpr const char* kLockName = "pending";
constexpr size_t kCookieBytes = 16;

}  // namespace

PoolLease::PoolLease(std::shared_ptr<PoolConnection> connection, std::string object, std::string cookie)
    : connection_(std::move(connection)), object_(std::move(object)), cookie_(std::move(cookie)) {}

int PoolLease::lock(bool renewing) const {
    struct timeval lease = {connection_->settings().leaseSeconds, 0};
    return rados_lock_exclusive(connection_->io(), object_.c_str(), kLockName, cookie_.c_str(), "", &lease,
                                renewing ? LIBRADOS_LOCK_FLAG_MAY_RENEW : 0);
}

Status PoolLease::take(std::shared_ptr<PoolConnection> connection, const std::string& folder,
                       std::unique_ptr<PoolLease>* lease, bool* taken) {
    *taken = false;
    std::unique_ptr<PoolLease> made(
        new PoolLease(connection, "lock." + folder, base::randomHex(kCookieBytes)));
    int rc = made->lock(false);
    if (rc == -EBUSY || rc == -EEXIST) return Status();
    if (rc < 0) return connection->failure("can't lock " + connection->location().name() + "/" + folder, rc);
    made->renewer_ = std::thread([raw = made.get()] { raw->renew(); });
    *taken = true;
    *lease = std::move(made);
    return Status();
}

void PoolLease::renew() {
    const auto period = std::chrono::milliseconds(connection_->settings().leaseSeconds * 1000 / 3);
    std::unique_lock<std::mutex> guard(mutex_);
    while (!stop_.wait_for(guard, period, [this] { return stopping_; })) {
        guard.unlock();
        // A renewal that fails is tried again at the next period; the lease covers two of them.
        lock(true);
        guard.lock();
    }
}

PoolLease::~PoolLease() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (renewer_.joinable()) renewer_.join();
    // The object goes with the lock, unless the lease ran out and another holder took it meanwhile (the
    // unlock then fails). By the time a lock is released its folder is committed or gone, so no one waits
    // to take it in the moment between.
    if (rados_unlock(connection_->io(), object_.c_str(), kLockName, cookie_.c_str()) == 0)
        rados_remove(connection_->io(), object_.c_str());
}

}  // namespace store
