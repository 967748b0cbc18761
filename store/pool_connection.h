#ifndef STORE_POOL_CONNECTION_H_
#define STORE_POOL_CONNECTION_H_

#include <rados/librados.h>

#include <memory>
#include <string>

#include "base/status.h"
#include "store/pool_location.h"

namespace store {

// A connection to a Ceph cluster with one pool (and namespace) open: librados's cluster handle and I/O
// context, both thread-safe. Every request to the cluster is bounded by the settings' timeout, so a lost
// monitor or OSD fails a request rather than hanging it.
class PoolConnection {
public:
    // Connects as the cephx client `login` ("NAME" or "client.NAME"; empty: librados's default client and
    // keyring) with `key`, its base64 secret, which goes to librados only, never into a message.
    static base::Status open(const PoolLocation& location, const PoolSettings& settings,
                             const std::string& login, const std::string& key,
                             std::shared_ptr<PoolConnection>* connection);
    ~PoolConnection();
    PoolConnection(const PoolConnection&) = delete;
    PoolConnection& operator=(const PoolConnection&) = delete;

    rados_ioctx_t io() const { return io_; }
    const PoolLocation& location() const { return location_; }
    const PoolSettings& settings() const { return settings_; }
    // The error of a request that failed with `rc` (a negative errno), `what` saying what it did:
    // "can't write NAME".
    base::Status failure(const std::string& what, int rc) const;

private:
    PoolConnection(PoolLocation location, PoolSettings settings) : location_(location), settings_(settings) {}

    const PoolLocation location_;
    const PoolSettings settings_;
    rados_t cluster_ = nullptr;
    rados_ioctx_t io_ = nullptr;
};

}  // namespace store

#endif  // STORE_POOL_CONNECTION_H_
