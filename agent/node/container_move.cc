/*
 * Renumbers a container by renaming its folder, with the EID binding and the new configuration put
 * in place beforehand so that the rename alone decides which ID holds. moveContainer undoes its
 * preparations when it fails before the rename and goes only forward after it.
 * recoverContainerMoves reads the same state from the disk at the start: a ve.conf.moving that
 * names its own folder means the rename happened.
 */
#include "agent/node/container_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "agent/base/log.h"
#include "base/file_util.h"
#include "base/kv_file.h"
#include "store/folder_ops.h"

namespace kragent {

using base::ErrorCode;
using base::KeyValue;
using base::kMaxKeyValueFileBytes;
using base::readKeyValueFile;
using base::readRegularFile;
using base::setKeyValue;
using base::Status;
using base::systemError;
using base::writeFileAtomically;

namespace {

constexpr char kConfig[] = "/ve.conf";
constexpr char kMovingConfig[] = "/ve.conf.moving";

// A container ID a container can be given: canonical decimal from 2 to the largest 32-bit signed number
// (what clients read it as); 0 and 1 name no container.
bool validVeid(const std::string& text) {
    // Ten digits at most keep the sum far from overflow; "2147483648" passes here and fails the
    // range below, while "0" and "007" fail on the leading zero.
    if (text.empty() || text.size() > 10 || text[0] == '0') return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 2 && value <= 2147483647LL;
}

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

// Writes the moving configuration: ve.conf with VEID set. False in *needed when ve.conf names no VEID.
Status prepareConfig(const std::string& folder, const std::string& veid, bool* needed) {
    std::string text;
    Status status = readRegularFile(folder + kConfig, kMaxKeyValueFileBytes, &text);
    if (!status.ok()) return status;
    std::string updated = setKeyValue(text, "VEID", veid, false, needed);
    // Without a VEID no moving file is written, and the caller then skips the step that replaces
    // ve.conf.
    if (!*needed) return Status();
    struct stat info;
    // The new file will take the place of ve.conf, so it carries over its permission bits.
    mode_t mode = ::stat((folder + kConfig).c_str(), &info) == 0 ? info.st_mode & 07777 : 0644;
    return writeFileAtomically(folder + kMovingConfig, updated, mode);
}

// The folder's CTID as its moving configuration names it; empty when it names none.
std::string movingVeid(const std::string& folder) {
    std::vector<KeyValue> entries;
    std::string notice;
    // An unreadable file gives the empty name, which equals no folder's name, so recovery undoes
    // that move.
    if (!readKeyValueFile(folder + kMovingConfig, &entries, &notice).ok()) return "";
    for (const KeyValue& entry : entries) {
        if (entry.key == "VEID") return entry.value;
    }
    return "";
}

}  // namespace

Status moveContainer(const NodeLayout& layout, EidRegistry& eids, ContainerClaims& claims,
                     const std::string& eid, const std::string& veid) {
    if (!validVeid(veid))
        return Status::error(ErrorCode::kInvalidArgument, "invalid container ID \"" + veid + "\"");
    std::string ctid;
    if (!eids.findCtid(eid, &ctid) || !exists(layout.container(ctid)))
        return Status::error(ErrorCode::kNotFound, "unknown container " + eid);
    if (ctid == veid) return Status();
    // Both claims last until the function returns, on every path. Claiming never waits, so moves
    // 101 to 102 and 102 to 101 at once can't deadlock; at worst both get kBusy.
    ContainerClaims::Claim oldClaim;
    ContainerClaims::Claim newClaim;
    Status status = claims.claim(ctid, &oldClaim);
    if (status.ok()) status = claims.claim(veid, &newClaim);
    if (!status.ok()) return status;
    const std::string from = layout.container(ctid);
    const std::string to = layout.container(veid);
    // Must come before bind, which would replace the EID of a container already there.
    if (exists(to))
        return Status::error(ErrorCode::kInvalidArgument, "container " + veid + " already exists");

    // Bound before the rename, so that the folder has its EID from the moment it appears under the
    // new ID; otherwise containerEid would make a new one for it.
    status = eids.bind(veid, eid);
    if (!status.ok()) return status;
    bool newConfig = false;
    status = prepareConfig(from, veid, &newConfig);
    // A plain rename would silently replace an empty folder at the target; RENAME_NOREPLACE also
    // catches one made since the check above.
    if (status.ok() && ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        status = errno == EEXIST
                     ? Status::error(ErrorCode::kInvalidArgument, "container " + veid + " already exists")
                     : systemError("can't rename " + from + " to " + to);
    }
    if (!status.ok()) {
        ::unlink((from + kMovingConfig).c_str());
        // The folder still has its old name here, so dropping the extra binding restores the old
        // state. A failure to do so is only logged, and the caller gets the error that stopped the
        // move.
        Status unbound = eids.unbind(veid);
        if (!unbound.ok()) logLine("move of container " + ctid + ": " + unbound.message());
        return status;
    }
    // From here on an error is returned without undoing anything: the container already lives
    // under the new ID, and recovery at the next start completes the rest.
    status = store::syncFolder(layout.containers());
    if (status.ok() && newConfig && ::rename((to + kMovingConfig).c_str(), (to + kConfig).c_str()) != 0)
        status = systemError("can't replace " + to + kConfig);
    if (status.ok() && newConfig) status = store::syncFolder(to);
    // Comes last; while both CTIDs have the EID, findCtid picks the one whose folder exists.
    if (status.ok()) status = eids.unbind(ctid);
    if (!status.ok()) return status;
    logLine("container " + ctid + " moved to " + veid);
    return Status();
}

// For a move from 101 to 205, a moving file with VEID 205 found in folder 205 replaces ve.conf,
// and one found in folder 101 is removed. The first error ends the pass, and a later start can
// take up the folders that remain.
Status recoverContainerMoves(const NodeLayout& layout, EidRegistry& eids) {
    std::vector<std::string> names;
    Status status = store::listFolder(layout.containers(), &names);
    if (!status.ok()) return status;
    for (const std::string& name : names) {
        const std::string folder = layout.container(name);
        if (!exists(folder + kMovingConfig)) continue;
        // Renamed: the new configuration belongs here. Not renamed: the move did not happen.
        if (movingVeid(folder) == name) {
            if (::rename((folder + kMovingConfig).c_str(), (folder + kConfig).c_str()) != 0)
                return systemError("can't replace " + folder + kConfig);
            logLine("container " + name + ": finished the move that a stop interrupted");
        } else if (::unlink((folder + kMovingConfig).c_str()) != 0) {
            return systemError("can't remove " + folder + kMovingConfig);
        } else {
            logLine("container " + name + ": undid the move that a stop interrupted");
        }
        status = store::syncFolder(folder);
        if (!status.ok()) return status;
    }
    // Needed even when no moving file was found, since a move can stop right after its bind or
    // just before its unbind.
    return eids.dropStaleAliases();
}

}  // namespace kragent
