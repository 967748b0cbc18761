/*
 * Carries an archive entry's owner, mode, times and extended attributes over to a file on disk.
 * DiskMetadata::of() gathers them from libarchive, turning ACLs into ordinary attributes in the
 * kernel's binary form, so the setters need no ACL code. setMetadata() applies them through a
 * descriptor and setSymlinkMetadata() through a folder and a name. Both stop at the first failure,
 * and what was set before it stays set.
 */
#include "store/disk_metadata.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <tuple>

namespace store {

using base::ErrorCode;
using base::Status;

namespace {

const char kAccessAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";

// Writes the lowest `bytes` bytes of the value, least significant first, whatever the machine's
// byte order: put(out, 2, 4) appends 02 00 00 00.
void put(std::string* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The ACL of one type in the kernel's attribute form (version 2, then tag, permissions and ID of each entry,
// in tag and ID order); empty when there is none, or when an access ACL says no more than the mode.
std::string aclXattr(struct archive_entry* entry, int type) {
    // The reset also rewinds the entry's ACL cursor, which the loop below depends on; it returns
    // the number of matching entries.
    if (archive_entry_acl_reset(entry, type) <= 0) return std::string();
    std::vector<std::tuple<uint16_t, uint32_t, uint16_t>> items;  // tag, ID, permissions
    bool extended = false;
    int got, permset, tag, qual;
    const char* name;
    while (archive_entry_acl_next(entry, type, &got, &permset, &tag, &qual, &name) == ARCHIVE_OK) {
        uint16_t kernelTag;
        // Entries without a user or group of their own carry this value, the kernel's undefined
        // ID.
        uint32_t id = 0xffffffff;
        switch (tag) {
            case ARCHIVE_ENTRY_ACL_USER_OBJ:
                kernelTag = 0x01;
                break;
            case ARCHIVE_ENTRY_ACL_USER:
                kernelTag = 0x02;
                id = static_cast<uint32_t>(qual);
                break;
            case ARCHIVE_ENTRY_ACL_GROUP_OBJ:
                kernelTag = 0x04;
                break;
            case ARCHIVE_ENTRY_ACL_GROUP:
                kernelTag = 0x08;
                id = static_cast<uint32_t>(qual);
                break;
            case ARCHIVE_ENTRY_ACL_MASK:
                kernelTag = 0x10;
                break;
            case ARCHIVE_ENTRY_ACL_OTHER:
                kernelTag = 0x20;
                break;
            default:
                // Skips this ACL entry and goes on with the while loop: a tag with no POSIX
                // counterpart has no kernel form.
                continue;
        }
        // Named users, named groups and a mask are what the mode bits can't express.
        if (kernelTag == 0x02 || kernelTag == 0x08 || kernelTag == 0x10) extended = true;
        // libarchive's execute, write and read bits are 1, 2 and 4, the same as the kernel's, so
        // masking is enough.
        items.emplace_back(kernelTag, id, static_cast<uint16_t>(permset & 07));
    }
    // A default ACL is kept even with only the three basic entries, because no mode bits stand for
    // it.
    if (items.empty() || (type == ARCHIVE_ENTRY_ACL_TYPE_ACCESS && !extended)) return std::string();
    // The kernel rejects an ACL whose entries are out of tag order. The tuple puts the tag first
    // and the ID second, so plain comparison gives the right order.
    std::sort(items.begin(), items.end());
    std::string blob;
    put(&blob, 2, 4);
    // Each entry takes 8 bytes, with the permissions before the ID, unlike in the tuple. Five
    // entries make a blob of 4 + 5 * 8 = 44 bytes.
    for (const auto& item : items) {
        put(&blob, std::get<0>(item), 2);
        put(&blob, std::get<2>(item), 2);
        put(&blob, std::get<1>(item), 4);
    }
    return blob;
}

// Drops every attribute of that name before adding the new one at the end, so an ACL that also
// came as a raw attribute is not set twice. An empty value only removes.
void setAttribute(std::vector<std::pair<std::string, std::string>>* xattrs, const char* name,
                  std::string value) {
    xattrs->erase(
        std::remove_if(xattrs->begin(), xattrs->end(), [name](const auto& x) { return x.first == name; }),
        xattrs->end());
    if (!value.empty()) xattrs->emplace_back(name, std::move(value));
}

// Reads errno, so it must run before another call can change it.
Status failed(const std::string& what) {
    return Status::error(ErrorCode::kFailed, "can't set " + what + ": " + std::strerror(errno));
}

}  // namespace

DiskMetadata DiskMetadata::of(struct archive_entry* entry) {
    DiskMetadata metadata;
    metadata.uid = static_cast<uid_t>(archive_entry_uid(entry));
    metadata.gid = static_cast<gid_t>(archive_entry_gid(entry));
    // Keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission bits.
    metadata.mode = archive_entry_perm(entry) & 07777;
    // A time the archive lacks stays at the DiskMetadata default. Index 0 is the access time and 1
    // the modification time, as utimensat expects.
    if (archive_entry_atime_is_set(entry))
        metadata.times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
    if (archive_entry_mtime_is_set(entry))
        metadata.times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    const char* name;
    const void* value;
    size_t size;
    archive_entry_xattr_reset(entry);
    // The size is passed on because attribute values are binary and may contain NUL bytes.
    while (archive_entry_xattr_next(entry, &name, &value, &size) == ARCHIVE_OK)
        metadata.xattrs.emplace_back(name, std::string(static_cast<const char*>(value), size));
    // The ACLs go last: setting the access ACL sets the mode's group bits to its mask.
    std::string access = aclXattr(entry, ARCHIVE_ENTRY_ACL_TYPE_ACCESS);
    std::string defaults = aclXattr(entry, ARCHIVE_ENTRY_ACL_TYPE_DEFAULT);
    if (!defaults.empty()) setAttribute(&metadata.xattrs, kDefaultAcl, std::move(defaults));
    if (!access.empty()) setAttribute(&metadata.xattrs, kAccessAcl, std::move(access));
    return metadata;
}

// `isPath` is for a descriptor opened with O_PATH, which fchmod, fsetxattr and futimens refuse;
// its /proc/self/fd link reaches the same file by path.
Status setMetadata(int fd, bool isPath, const DiskMetadata& metadata, bool chown) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // The owner goes first: a change of owner can clear the set-ID bits and drop file
    // capabilities, which the mode and attributes set afterwards restore.
    if (chown) {
        int rc = isPath ? ::fchownat(fd, "", metadata.uid, metadata.gid, AT_EMPTY_PATH)
                        : ::fchown(fd, metadata.uid, metadata.gid);
        if (rc != 0) return failed("the owner");
    }
    if ((isPath ? ::chmod(proc.c_str(), metadata.mode) : ::fchmod(fd, metadata.mode)) != 0)
        return failed("the mode");
    for (const auto& xattr : metadata.xattrs) {
        const char* name = xattr.first.c_str();
        const std::string& value = xattr.second;
        int rc = isPath ? ::setxattr(proc.c_str(), name, value.data(), value.size(), 0)
                        : ::fsetxattr(fd, name, value.data(), value.size(), 0);
        if (rc != 0) return failed("the attribute " + xattr.first);
    }
    int rc = isPath ? ::utimensat(AT_FDCWD, proc.c_str(), metadata.times, 0) : ::futimens(fd, metadata.times);
    if (rc != 0) return failed("the times");
    return Status();
}

// Sets no mode, since Linux gives symbolic links no permissions of their own to change. Without
// the no-follow flags, the owner and times would land on the link's target.
Status setSymlinkMetadata(int folder, const std::string& name, const DiskMetadata& metadata, bool chown) {
    if (chown && ::fchownat(folder, name.c_str(), metadata.uid, metadata.gid, AT_SYMLINK_NOFOLLOW) != 0)
        return failed("the owner");
    if (!metadata.xattrs.empty()) {
        // The folder's descriptor stands in for its path; the link itself is not followed.
        const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
        for (const auto& xattr : metadata.xattrs)
            if (::lsetxattr(path.c_str(), xattr.first.c_str(), xattr.second.data(), xattr.second.size(), 0) !=
                0)
                return failed("the attribute " + xattr.first);
    }
    if (::utimensat(folder, name.c_str(), metadata.times, AT_SYMLINK_NOFOLLOW) != 0)
        return failed("the times");
    return Status();
}

}  // namespace store
