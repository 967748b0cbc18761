#ifndef STORE_DISK_METADATA_H_
#define STORE_DISK_METADATA_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

struct archive_entry;

namespace store {

// What a restore sets on an entry besides its contents, taken from its archive entry: owner, mode, times,
// extended attributes and POSIX ACLs (as the kernel's system.posix_acl_* attributes).
struct DiskMetadata {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;                                                // permission bits (07777)
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};  // access, modification
    std::vector<std::pair<std::string, std::string>> xattrs;        // ACLs included

    static DiskMetadata of(struct archive_entry* entry);
};

// Sets the metadata in the order that keeps it whole: owner first (a change of owner clears set-ID bits and
// file capabilities), then mode, attributes, the ACL (which sets the group bits to its mask), and the times
// last. `fd` is open on the entry itself (a file or folder, or an O_PATH descriptor of a device or fifo);
// symlinks go through setSymlinkMetadata. `chown` false leaves the owner (an unprivileged restore).
base::Status setMetadata(int fd, bool isPath, const DiskMetadata& metadata, bool chown);
base::Status setSymlinkMetadata(int folder, const std::string& name, const DiskMetadata& metadata,
                                bool chown);

}  // namespace store

#endif  // STORE_DISK_METADATA_H_
