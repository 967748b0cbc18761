#ifndef STORE_POOL_LOCATION_H_
#define STORE_POOL_LOCATION_H_

#include <string>

#include "base/status.h"

namespace store {

// A Ceph pool, or a namespace of one, as a storage location: rados://POOL[/NAMESPACE].
struct PoolLocation {
    std::string pool;
    std::string space;  // the namespace; empty for the pool's default one

    // The form kept in the configuration and named in messages.
    std::string name() const;
};

// How the agent reaches Ceph clusters: node.conf's CEPH_CONF, CEPH_TIMEOUT and CEPH_LEASE.
struct PoolSettings {
    std::string cephConf = "/etc/ceph/ceph.conf";  // names the monitors
    int timeoutSeconds = 30;  // bounds connecting and every request to a monitor or an OSD
    // A pending backup's lock lasts this long unless its writer renews it (every third of it): twice a
    // request's timeout, so that a renewal held up by a slow cluster does not let it run out.
    int leaseSeconds = 60;
};

// Whether a storage location names a pool: it starts with rados:// (any case).
bool looksLikePool(const std::string& text);

// Parses a pool's name. kInvalidArgument with a line naming what is wrong: no pool, more than a namespace
// after it, or a name Ceph can't hold (a control character, or a pool name of more than 255 bytes).
base::Status parsePoolLocation(const std::string& text, PoolLocation* location);

}  // namespace store

#endif  // STORE_POOL_LOCATION_H_
