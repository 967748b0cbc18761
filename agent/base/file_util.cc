/*
 * Reads files whole within a size limit, replaces them atomically, makes folders and splits text
 * into lines and pairs. The public readers all end in readWhole() and differ in the limit and in
 * whether a symbolic link at the end of the path is followed. System errors are reported through
 * systemError(), which describes the last failed call, so it has to come before any other call
 * that could change errno.
 */
#include "agent/base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "agent/base/unique_fd.h"

namespace kragent {
namespace {

// Gives "/a" for "/a/b", "/" for "/a" and "." for a bare name.
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Status writeAll(int fd, const std::string& contents, const std::string& path) {
    const char* data = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        // write() may take only part of the data, so the loop goes on from where it stopped.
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
        // One byte more than the room left is asked for, so that a file that is too large shows
        // itself. With a limit of 10000 the reads ask for 8192 and then 1809 bytes: a file of
        // exactly 10000 ends there, a longer one reaches 10001 and readWhole() refuses it.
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
    // Without O_NOFOLLOW, ELOOP means too many links on the way, which is left to the general
    // error below.
    if (!fd.valid() && errno == ELOOP && (flags & O_NOFOLLOW) != 0) {
        return Status::error(ErrorCode::kInvalidArgument, path + ": a symbolic link, which is not followed");
    }
    if (!fd.valid()) return systemError("can't open " + path);
    struct stat st;
    // The open descriptor is examined, not the path, so the file checked is the one that is read
    // even if the name changes meanwhile.
    if (::fstat(fd.get(), &st) != 0) return systemError("can't read " + path);
    if (!S_ISREG(st.st_mode))
        return Status::error(ErrorCode::kInvalidArgument, path + ": not a regular file");
    Status status = readUpTo(fd.get(), path, limit, contents);
    // The bytes actually read decide, not st_size, as the file may grow meanwhile. A file over the
    // limit leaves `contents` empty instead of cut off.
    if (status.ok() && contents->size() > limit) {
        contents->clear();
        return Status::error(ErrorCode::kInvalidArgument,
                             path + ": larger than " + std::to_string(limit) + " bytes");
    }
    return status;
}

}  // namespace

Status readFile(const std::string& path, std::string* contents) {
    return readRegularFile(path, kMaxOwnFileBytes, contents);
}

Status readRegularFile(const std::string& path, size_t limit, std::string* contents) {
    return readWhole(path, limit, O_NOFOLLOW, contents);
}

Status readNamedFile(const std::string& path, std::string* contents) {
    // No O_NOFOLLOW here, so a symbolic link is followed to its file, unlike in readFile().
    return readWhole(path, kMaxOwnFileBytes, 0, contents);
}

// The temporary file is made in the same folder because rename() can't cross file systems. A
// reader of `path` sees either the old contents or the new ones, whole.
Status writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return systemError("can't create a temporary file beside " + path);
    temp = name.data();
    Status status;
    // mkostemp() creates the file with mode 0600; fchmod() then sets the exact mode, which the
    // umask does not reduce.
    if (::fchmod(fd.get(), mode) != 0) status = systemError("can't set the mode of " + temp);
    if (status.ok()) status = writeAll(fd.get(), contents, temp);
    // The data must be on disk before the rename, or a crash could leave `path` naming an
    // incomplete file.
    if (status.ok() && ::fsync(fd.get()) != 0) status = systemError("can't sync " + temp);
    // release() gives up ownership first, so the UniqueFd does not close the same number a second
    // time.
    if (status.ok() && ::close(fd.release()) != 0) status = systemError("can't close " + temp);
    if (status.ok() && ::rename(temp.c_str(), path.c_str()) != 0)
        status = systemError("can't replace " + path);
    if (!status.ok()) {
        ::unlink(temp.c_str());
        return status;
    }
    // The rename is durable only once the folder's entry is on disk.
    std::string folder = parentOf(path);
    // An error from here on is returned although `path` already has the new contents.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::fsync(dir.get()) != 0) return systemError("can't sync " + folder);
    return Status();
}

// Missing parents are made first, with mode 0755; `mode` is for the last folder only. For "/a/b/c"
// with just "/a" present, the first mkdir() fails with ENOENT, "/a/b" is made, and the mkdir() is
// tried again. A folder that already exists keeps its mode.
Status ensureDirectory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return Status();
    if (errno == ENOENT && path != "/" && path != ".") {
        Status parent = ensureDirectory(parentOf(path), 0755);
        if (!parent.ok()) return parent;
        if (::mkdir(path.c_str(), mode) == 0) return Status();
    }
    // EEXIST also covers another process making the folder first. stat() follows links, so a link
    // to a folder is accepted.
    if (errno != EEXIST) return systemError("can't create " + path);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return systemError("can't use " + path);
    if (!S_ISDIR(st.st_mode))
        return Status::error(ErrorCode::kFailed, "can't use " + path + ": not a folder");
    return Status();
}

// "a\n\nb\n" gives "a", "" and "b": empty lines are kept, but a final line end adds none.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t newline = text.find('\n', start);
        if (newline == std::string::npos) newline = text.size();
        lines.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }
    return lines;
}

// A missing file counts as one without pairs. Pairs keep the file's order, duplicates included,
// and after a malformed line the pairs before it are still in `pairs`.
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
        // The first separator splits, so with ':' the line "a:b:c" gives "a" and "b:c". An empty
        // field on either side is an error, and so is a blank line.
        if (split == std::string::npos || split == 0 || split + 1 == line.size()) {
            return Status::error(ErrorCode::kInvalidArgument,
                                 path + ", line " + std::to_string(index + 1) + ": expected " + expected);
        }
        pairs->emplace_back(line.substr(0, split), line.substr(split + 1));
    }
    return Status();
}

}  // namespace kragent
