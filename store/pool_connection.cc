/*
 * Sets up a librados client for one pool and namespace and turns the errno results of its calls
 * into statuses. open() works in a fixed order: create the handle, read the configuration,
 * override options, connect, then make the I/O context that requests go through. failure() words
 * the errors of those later requests. The destructor undoes whatever part of open() was reached.
 */
#include "store/pool_connection.h"

#include <cerrno>
#include <cstring>

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

// Cephx names carry their type, so "backup" becomes "client.backup" while "client.backup" stays as
// it is. compare() looks at no more characters than the login has, so a login shorter than seven
// simply gets the prefix.
std::string clientName(const std::string& login) {
    if (login.empty()) return "client.admin";
    return login.compare(0, 7, "client.") == 0 ? login : "client." + login;
}

}  // namespace

Status PoolConnection::open(const PoolLocation& location, const PoolSettings& settings,
                            const std::string& login, const std::string& key,
                            std::shared_ptr<PoolConnection>* connection) {
    // Owned from the start: each early return below drops it, and the destructor then releases the
    // handles made so far.
    std::shared_ptr<PoolConnection> made(new PoolConnection(location, settings));
    const std::string client = clientName(login);
    int rc = rados_create2(&made->cluster_, "ceph", client.c_str(), 0);
    if (rc < 0)
        return Status::error(ErrorCode::kFailed, "can't start a Ceph client: " + std::string(strerror(-rc)));
    rc = rados_conf_read_file(made->cluster_, settings.cephConf.c_str());
    if (rc < 0)
        return Status::error(ErrorCode::kFailed,
                             "can't read the Ceph configuration " + settings.cephConf + ": " + strerror(-rc));
    // Must outlive the options table, which holds pointers into it.
    const std::string timeout = std::to_string(settings.timeoutSeconds);
    // librados's own log would go to a file or the agent's stderr; the agent reports failures itself.
    const char* const options[][2] = {
        {"client_mount_timeout", timeout.c_str()},
        {"rados_mon_op_timeout", timeout.c_str()},
        {"rados_osd_op_timeout", timeout.c_str()},
        {"log_to_stderr", "false"},
        {"err_to_stderr", "false"},
        {"log_file", ""},
        {"admin_socket", ""},
        {"log_to_file", "false"},
    };
    // Set after the configuration file is read, so that these values win over the file's, and
    // before connecting, which they bound.
    for (const auto& option : options) rados_conf_set(made->cluster_, option[0], option[1]);
    if (!login.empty()) {
        // The key is the login's password; no keyring file is read for it.
        rados_conf_set(made->cluster_, "keyring", "");
        rc = rados_conf_set(made->cluster_, "key", key.c_str());
        if (rc < 0) return Status::error(ErrorCode::kDenied, "the key of " + client + " is not a Ceph key");
    }
    rc = rados_connect(made->cluster_);
    // Kept apart from other failures so that the caller can tell a bad login from a cluster out of
    // reach.
    if (rc == -EACCES || rc == -EPERM || rc == -EINVAL)
        return Status::error(ErrorCode::kDenied, "the Ceph cluster refused the key of " + client);
    if (rc < 0) {
        return Status::error(ErrorCode::kFailed, "the Ceph cluster of " + settings.cephConf +
                                                     " can't be reached: " + strerror(-rc));
    }
    rc = rados_ioctx_create(made->cluster_, location.pool.c_str(), &made->io_);
    if (rc == -ENOENT)
        return Status::error(ErrorCode::kNotFound, "the pool " + location.pool + " does not exist");
    if (rc < 0) return made->failure("can't open the pool " + location.pool, rc);
    rados_ioctx_set_namespace(made->io_, location.space.c_str());
    // A write to a full pool fails at once (ENOSPC, EDQUOT) rather than waiting, perhaps for good, until
    // someone frees space; deletions, which free it, go through.
    rados_set_pool_full_try(made->io_);
    *connection = std::move(made);
    return Status();
}

PoolConnection::~PoolConnection() {
    // The context belongs to the cluster handle and has to go before it.
    if (io_ != nullptr) rados_ioctx_destroy(io_);
    if (cluster_ != nullptr) rados_shutdown(cluster_);
}

Status PoolConnection::failure(const std::string& what, int rc) const {
    switch (-rc) {
        case ENOSPC:
        case EDQUOT:
            return Status::error(ErrorCode::kFailed, what + ": the pool " + location_.pool + " is full");
        case ETIMEDOUT:
            return Status::error(ErrorCode::kFailed, what + ": the Ceph cluster did not answer in " +
                                                         std::to_string(settings_.timeoutSeconds) + " s");
        case EACCES:
        case EPERM:
            return Status::error(ErrorCode::kDenied,
                                 what + ": access to the pool " + location_.pool + " denied");
        // Callers for which a missing object means something else, such as PoolFileSource::read(),
        // test for ENOENT before coming here.
        case ENOENT:
            return Status::error(ErrorCode::kNotFound, what + ": it does not exist");
        default:
            return Status::error(ErrorCode::kFailed, what + ": " + strerror(-rc));
    }
}

}  // namespace store
