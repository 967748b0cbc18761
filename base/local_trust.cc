/*
 * Judges by owner, type and mode whether other local users could tamper with a folder or file, and
 * refuses it if so. checkFolderParents looks only at the folders above a path and
 * checkPrivateFolder only at the folder itself, so full cover takes both calls. A refusal is
 * kDenied, while a failed system call keeps the code systemError gives it. Nothing is changed on
 * disk, and a result describes only the moment of the call.
 */
#include "base/local_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace base {
namespace {

std::string octal(mode_t mode) {
    char text[8];
    // The mask drops the file type bits, so four digits are enough: a plain folder shows as 0755,
    // a sticky one as 1777.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

Status refuse(const std::string& what, const std::string& reason) {
    return Status::error(ErrorCode::kDenied, "refusing " + what + ": " + reason);
}

std::string notOwnReason(const struct stat& info) {
    return "it belongs to user " + std::to_string(info.st_uid) + ", not to the agent's user " +
           std::to_string(::geteuid());
}

// The folders above `path`: "/" first, its parent last.
std::vector<std::string> parentsOf(const std::string& path) {
    std::vector<std::string> parents = {"/"};
    // "/var/lib/agent" gives "/", "/var" and "/var/lib". The second slash of a pair, as in
    // "/a//b", adds nothing.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (slash > 0 && path[slash - 1] != '/') parents.push_back(path.substr(0, slash));
    return parents;
}

Status checkParents(const std::string& path, const std::string& named) {
    const uid_t agent = ::geteuid();
    for (const std::string& parent : parentsOf(path)) {
        struct stat info;
        // lstat shows a link among the parents as itself, so the link's own owner is checked too.
        if (::lstat(parent.c_str(), &info) != 0) return systemError("can't use " + parent);
        if (info.st_uid != 0 && info.st_uid != agent) {
            return refuse(named, "the folder " + parent + " that holds it belongs to user " +
                                     std::to_string(info.st_uid) + ", not to root or the agent's user " +
                                     std::to_string(agent));
        }
        // A symbolic link's own mode means nothing: its folder was checked, its target is checked as
        // resolved.
        if (S_ISDIR(info.st_mode) && (info.st_mode & 022) != 0 && (info.st_mode & S_ISVTX) == 0) {
            // The advice clears just the write bits of group and others: 0775 becomes 0755.
            return refuse(named, "other users may write in the folder " + parent + " that holds it (mode " +
                                     octal(info.st_mode) + "); make it " + octal(info.st_mode & ~022));
        }
    }
    return Status();
}

}  // namespace

Status checkFolderParents(const std::string& path, const std::string& what) {
    const std::string named = "the " + what + " " + path;
    char resolved[PATH_MAX];
    // realpath needs an existing path, so a folder must be created before this check.
    if (::realpath(path.c_str(), resolved) == nullptr) return systemError("can't use " + path);
    // A relative path shows no chain of folders from "/", so only its resolved form is checked.
    Status status = path[0] == '/' ? checkParents(path, named) : Status();
    // Both chains matter: whoever controls a folder on the way to a link could redirect it, even
    // when the target's own parents pass.
    if (status.ok() && path != resolved) status = checkParents(resolved, named);
    return status;
}

Status checkPrivateFolder(const std::string& path, const std::string& what, mode_t othersMayNot) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return systemError("can't use " + path);
    const std::string named = "the " + what + " " + path;
    if (S_ISLNK(info.st_mode)) return refuse(named, "it is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return refuse(named, "not a folder");
    if (info.st_uid != ::geteuid()) return refuse(named, notOwnReason(info));
    if ((info.st_mode & othersMayNot) != 0) {
        // Takes away only the forbidden bits: mode 0775 with othersMayNot 027 gives 0750.
        mode_t wanted = info.st_mode & 07777 & ~othersMayNot;
        return refuse(named, "other users have access to it (mode " + octal(info.st_mode) + "); make it " +
                                 octal(wanted));
    }
    return Status();
}

Status checkSecretFile(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        // A file that doesn't exist yet passes, so success doesn't mean there is one to read.
        if (errno == ENOENT) return Status();
        return systemError("can't use " + path);
    }
    if (S_ISLNK(info.st_mode)) return refuse(path, "a file holding secrets may not be a symbolic link");
    if (!S_ISREG(info.st_mode)) return refuse(path, "not a regular file");
    if (info.st_uid != ::geteuid()) return refuse(path, notOwnReason(info));
    // Any bit for group or others is refused: 0400 and 0600 pass, 0640 doesn't.
    if ((info.st_mode & 077) != 0) {
        return refuse(path, "other users have access to it (mode " + octal(info.st_mode) + "); make it 0600");
    }
    return Status();
}

}  // namespace base
