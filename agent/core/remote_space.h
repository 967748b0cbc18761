#ifndef AGENT_CORE_REMOTE_SPACE_H_
#define AGENT_CORE_REMOTE_SPACE_H_

#include <memory>
#include <string>

#include "base/status.h"
#include "store/pool_location.h"
#include "store/storage_space.h"

namespace kragent {

// Whether a storage location is reached over the network, an SMB share or a Ceph pool, rather than being a
// local folder: its catalogue is then a local cache and it is reached with a login.
bool isRemoteLocation(const std::string& folder);

// Connects to the space of a remote location (normalised) with its login and password (a Ceph pool: the
// cephx client and its key). With `create` a missing folder (a pool's missing catalogue) is made, else it is
// kNotFound.
base::Status openRemoteSpace(const std::string& folder, const std::string& login, const std::string& password,
                             const store::PoolSettings& pools, bool create,
                             std::unique_ptr<store::StorageSpace>* space);

}  // namespace kragent

#endif  // AGENT_CORE_REMOTE_SPACE_H_
