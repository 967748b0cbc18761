/*
 * Reads whole files up to a size limit, and replaces files through a synced temporary file and a
 * rename. The readers that take a path differ only in the limit and open flags they give
 * readWhole, which opens the file and leaves the type and size checks to readOpenFile. Both
 * writers end in writeFileAtomicallyAt, which names files relative to an open folder. The line
 * helpers at the end build on readFile and splitLines.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

#include "base/unique_fd.h"

namespace base {
namespace {

// A name part that no other writer in this or another process picks at the same time (O_EXCL settles the
// rest).
std::string randomSuffix() {
    // The counter tells apart the threads and calls of this process, the process id those of other
    // processes, and the nanoseconds a later process that was given the same id.
    static std::atomic<uint64_t> next{0};
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::to_string(::getpid()) + "-" + std::to_string(next++) + "-" + std::to_string(now.tv_nsec);
}

// "/etc/agent.conf" gives "/etc", "/x" gives "/" and "x" gives ".", so the result can be opened as
// a folder in each case.
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Status writeAll(int fd, const std::string& contents, const std::string& path) {
    const char* data = contents.data();
    size_t left = contents.size();
    // One write may take only part of the data, so the loop goes on from the first byte not yet
    // taken. Empty contents succeed without a write.
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("can't write " + path);
        data += n;
        left -= static_cast<size_t>(n);
    }
    return Status();
}

// Reads to the end of the file, or until more than `limit` bytes have come.
Status readUpTo(int fd, const std::string& path, size_t limit, std::string* contents) {
    contents->clear();
    char buffer[8192];
    while (contents->size() <= limit) {
        size_t room = limit - contents->size();
        // Asks for one byte beyond the limit, so that an oversized file shows without being read
        // to its end. With a limit of 100 and 100 bytes held, room is 0 and one byte is wanted: if
        // it comes, the size is 101 and the loop stops.
        size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
        ssize_t n = ::read(fd, buffer, wanted);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return systemError("can't read " + path);
        if (n == 0) break;
        contents->append(buffer, static_cast<size_t>(n));
    }
    return Status();
}

// Reads a regular file of at most `limit` bytes, opened with `flags` besides the usual ones.
Status readWhole(const std::string& path, size_t limit, int flags, std::string* contents) {
    // Without O_NONBLOCK, opening a pipe would wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
    // With O_NOFOLLOW, ELOOP is how open reports a link as the last part of the path; links among
    // the folders above it are still followed.
    if (!fd.valid() && errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
        return Status::error(ErrorCode::kInvalidArgument, path + ": a symbolic link, which is not followed");
    }
    if (!fd.valid()) return systemError("can't open " + path);
    return readOpenFile(fd.get(), path, limit, contents);
}

}  // namespace

Status readOpenFile(int fd, const std::string& path, size_t limit, std::string* contents) {
    struct stat st;
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return systemError("can't read " + path);
    if (!S_ISREG(st.st_mode))
        return Status::error(ErrorCode::kInvalidArgument, path + ": not a regular file");
    Status status = readUpTo(fd, path, limit, contents);
    // The bytes read decide, not st_size, as the file may grow during the read. Clearing keeps a
    // cut-off text from the caller.
    if (status.ok() && contents->size() > limit) {
        contents->clear();
        return Status::error(ErrorCode::kInvalidArgument,
                             path + ": larger than " + std::to_string(limit) + " bytes");
    }
    return status;
}

Status readFile(const std::string& path, std::string* contents) {
    return readRegularFile(path, kMaxOwnFileBytes, contents);
}

Status readRegularFile(const std::string& path, size_t limit, std::string* contents) {
    return readWhole(path, limit, O_NOFOLLOW, contents);
}

// The target of a followed link must still be a regular file, since readOpenFile checks what was
// opened.
Status readNamedFile(const std::string& path, std::string* contents) {
    return readWhole(path, kMaxOwnFileBytes, 0, contents);
}

Status writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode) {
    std::string folder = parentOf(path);
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return systemError("can't open " + folder);
    // For a path without a slash, rfind gives npos and npos + 1 wraps to 0: the whole path is the
    // name, which fits the folder "." from parentOf.
    return writeFileAtomicallyAt(dir.get(), folder, path.substr(path.rfind('/') + 1), contents, mode);
}

// Until the rename, a failure leaves the old file as it was. An error from the folder sync comes
// after it, when the new contents are already in place.
Status writeFileAtomicallyAt(int folder, const std::string& folderPath, const std::string& name,
                             const std::string& contents, mode_t mode) {
    const std::string path = folderPath + "/" + name;
    std::string temp;
    UniqueFd fd;
    // Only a name already taken (EEXIST) is worth another try; other errors end the loop at once.
    for (int attempt = 0; !fd.valid() && attempt < 16; ++attempt) {
        temp = name + "." + randomSuffix();
        // Starts as 0600 so that no other user can open the file before its final mode is set.
        fd.reset(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST) break;
    }
    if (!fd.valid()) return systemError("can't create a temporary file beside " + path);
    const std::string tempPath = folderPath + "/" + temp;
    Status status;
    // fchmod sets the mode exactly, where a mode given to openat would be cut by the umask.
    if (::fchmod(fd.get(), mode) != 0) status = systemError("can't set the mode of " + tempPath);
    if (status.ok()) status = writeAll(fd.get(), contents, tempPath);
    // Must come before the rename: otherwise a crash could leave the new name on contents that
    // never reached the disk.
    if (status.ok() && ::fsync(fd.get()) != 0) status = systemError("can't sync " + tempPath);
    // close may still report a failed write. release() gives up the descriptor first, so it is not
    // closed twice.
    if (status.ok() && ::close(fd.release()) != 0) status = systemError("can't close " + tempPath);
    if (status.ok() && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0)
        status = systemError("can't replace " + path);
    if (!status.ok()) {
        ::unlinkat(folder, temp.c_str(), 0);
        return status;
    }
    // The rename is durable only once the folder's entry is on disk.
    if (::fsync(folder) != 0) return systemError("can't sync " + folderPath);
    return Status();
}

Status ensureDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return Status();
    // Climbs only when a parent is missing. For "/a/b/c" with just "/a" there, the call for "/a/b"
    // makes that folder, then the second mkdir makes "c" with the caller's mode.
    if (errno == ENOENT && path != "/" && path != ".") {
        Status parent = ensureDirectory(parentOf(path), 0755);
        if (!parent.ok()) return parent;
        if (::mkdir(path.c_str(), mode) == 0) return Status();
    }
    // EEXIST may come from either mkdir, also when another process made the folder in between.
    // stat follows links, so a link to a folder is accepted.
    if (errno != EEXIST) return systemError("can't create " + path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return systemError("can't use " + path);
    if (!S_ISDIR(st.st_mode))
        return Status::error(ErrorCode::kFailed, "can't use " + path + ": not a folder");
    return Status();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t newline = text.find('\n', start);
        if (newline == std::string::npos) newline = text.size();
        lines.push_back(text.substr(start, newline - start));
        // After a last line without a newline this is size + 1, which ends the loop. "a\nb" and
        // "a\nb\n" both give two lines; an empty text gives none.
        start = newline + 1;
    }
    return lines;
}

Status readFieldPairs(const std::string& path, char separator, const std::string& expected,
                      std::vector<std::pair<std::string, std::string>>* pairs) {
    pairs->clear();
    std::string text;
    Status status = readFile(path, &text);
    if (status.is(ErrorCode::kNotFound)) return Status();
    if (!status.ok()) return status;
    std::vector<std::string> lines = splitLines(text);
    for (size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        size_t split = line.find(separator);
        // With ':' as separator, "a:b:c" becomes "a" and "b:c", while ":b", "a:" and an empty line
        // are errors. Pairs from earlier lines stay in the output then.
        if (split == std::string::npos || split == 0 || split + 1 == line.size()) {
            return Status::error(ErrorCode::kInvalidArgument,
                                 path + ", line " + std::to_string(index + 1) + ": expected " + expected);
        }
        pairs->emplace_back(line.substr(0, split), line.substr(split + 1));
    }
    return Status();
}

}  // namespace base
