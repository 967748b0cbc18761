/*
 * Checks that a folder or a file with secrets belongs to the agent's effective user and is closed
 * to others as required. The kind is checked first, then the owner, then the mode, and the first
 * mismatch is returned as kDenied with its reason. Nothing is changed on disk.
 */
#include "agent/base/local_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace kragent {
namespace {

std::string octal(mode_t mode) {
    // The mask leaves at most four octal digits, which fit with the end byte.
    char text[8];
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

}  // namespace

Status checkPrivateFolder(const std::string& path, const std::string& what, mode_t othersMayNot) {
    struct stat info;
    // lstat() looks at a link itself; stat() would report the folder behind it.
    if (::lstat(path.c_str(), &info) != 0) return systemError("can't use " + path);
    const std::string named = "the " + what + " " + path;
    if (S_ISLNK(info.st_mode)) return refuse(named, "it is a symbolic link");
    if (!S_ISDIR(info.st_mode)) return refuse(named, "not a folder");
    if (info.st_uid != ::geteuid()) return refuse(named, notOwnReason(info));
    if ((info.st_mode & othersMayNot) != 0) {
        // Only the forbidden bits are dropped: mode 0775 with 022 forbidden suggests 0755.
        mode_t wanted = info.st_mode & 07777 & ~othersMayNot;
        return refuse(named, "other users have access to it (mode " + octal(info.st_mode) + "); make it " +
                                 octal(wanted));
    }
    return Status();
}

Status checkSecretFile(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        // A file that does not exist passes, so a caller that needs it must notice its absence
        // itself.
        if (errno == ENOENT) return Status();
        return systemError("can't use " + path);
    }
    if (S_ISLNK(info.st_mode)) return refuse(path, "a file holding secrets may not be a symbolic link");
    if (!S_ISREG(info.st_mode)) return refuse(path, "not a regular file");
    if (info.st_uid != ::geteuid()) return refuse(path, notOwnReason(info));
    // Any bit for group or others is refused: 0640 fails on 040, while 0400 passes.
    if ((info.st_mode & 077) != 0) {
        return refuse(path, "other users have access to it (mode " + octal(info.st_mode) + "); make it 0600");
    }
    return Status();
}

}  // namespace kragent
