/*
 * Creates files, folders, metadata and extreme tree shapes on disk, then turns what is on disk
 * into text that compares with plain equality. Two trees are compared by passing each to
 * describeTree() and comparing the maps. The void builders stop at a fatal gtest assertion, which
 * returns from the helper alone, so the calling test runs on unless it checks for the failure.
 * Folder mtimes have to be set last, because adding an entry changes them.
 */
#ifndef TESTS_UNIT_TREE_FIXTURE_H_
#define TESTS_UNIT_TREE_FIXTURE_H_

// Building file trees with every kind of entry and metadata, describing them for comparison, and running
// the system's own tools on them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/file_util.h"
#include "base/unique_fd.h"
#include "temp_folder.h"

namespace tree_fixture {

// --- Building trees ---------------------------------------------------------------------------------------

inline void writeFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    ASSERT_TRUE(fd.valid()) << path;
    ASSERT_EQ(::write(fd.get(), contents.data(), contents.size()), static_cast<ssize_t>(contents.size()))
        << path;
    // open() cuts the mode by the umask and ignores it for a file that already exists, so the
    // exact bits are set here.
    ASSERT_EQ(::fchmod(fd.get(), mode), 0) << path;
}

inline void makeFolder(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline void setMtime(const std::string& path, int64_t seconds, long nanoseconds) {
    // The access time gets the same value as the modification time. With AT_SYMLINK_NOFOLLOW a
    // symlink is stamped itself, not its target.
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void setXattr(const std::string& path, const std::string& name, const std::string& value) {
    // Flags of 0 create the attribute or replace it, and the explicit size lets the value hold
    // zero bytes, as an aclXattr() blob does.
    ASSERT_EQ(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
        << path << " " << name << ": " << std::strerror(errno);
}

// A POSIX ACL as the kernel stores it in system.posix_acl_*: entries of tag, permissions and ID.
inline std::string aclXattr(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries) {
    // Appends the low `bytes` bytes of the value, least significant first, whatever the host's
    // byte order: put(&blob, 0x10, 2) adds 10 00.
    auto put = [](std::string* out, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    std::string blob;
    // The four-byte format version. Each entry then adds eight bytes, so three entries give 4 + 3
    // * 8 = 28. Entries keep the caller's order.
    put(&blob, 2, 4);
    for (const auto& entry : entries) {
        put(&blob, std::get<0>(entry), 2);
        put(&blob, std::get<1>(entry), 2);
        put(&blob, std::get<2>(entry), 4);
    }
    return blob;
}
const uint32_t kNoId = 0xffffffff;
enum AclTag : uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kMask = 0x10, kOther = 0x20 };

inline void makeSparse(const std::string& path, off_t size, off_t dataAt, const std::string& data) {
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    // Sets the length without writing data, which leaves a hole where the filesystem supports it.
    // Data that ends beyond `size` makes the file longer.
    ASSERT_EQ(::ftruncate(fd.get(), size), 0);
    ASSERT_EQ(::pwrite(fd.get(), data.data(), data.size(), dataAt), static_cast<ssize_t>(data.size()));
}

inline std::string pattern(size_t size, unsigned seed) {
    std::string text(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : text) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after short cycles.
        // With seed 0 the state goes from 1 to 0x41c67ea6, so the first byte is 0x41, 'A'.
        c = static_cast<char>(state >> 24);
    }
    return text;
}

// A chain of `depth` folders named "d" under `root` (which it makes), far deeper than a path can name, with
// a file "f" at the bottom and a hard link "link" to it in the root. Built relative to open folders.
inline void makeDeepTree(const std::string& root, int depth) {
    makeFolder(root);
    base::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(::mkdirat(folder.get(), "d", 0755), 0) << level;
        // openat() runs before reset() replaces the descriptor, so "d" is looked up in the parent.
        // Only the current folder is carried from level to level.
        folder.reset(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder.valid()) << level;
    }
    base::UniqueFd file(::openat(folder.get(), "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_EQ(::write(file.get(), "bottom", 6), 6);
    base::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Both ends are named relative to descriptors, since the path to the bottom can be too long.
    // The file then has the two links that describeDeepTree() expects.
    ASSERT_EQ(::linkat(folder.get(), "f", top.get(), "link", 0), 0);
}

// What makeDeepTree() built, as found under `root`: the depth of the chain, the bottom file's contents and
// whether "link" is the same file.
inline std::string describeDeepTree(const std::string& root) {
    base::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int depth = 0;
    for (;;) {
        base::UniqueFd next(::openat(folder.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Any failure to open "d" ends the descent, so the depth is the number of levels that
        // could be opened.
        if (!next.valid()) break;
        folder = std::move(next);
        ++depth;
    }
    char contents[16] = {};
    base::UniqueFd file(::openat(folder.get(), "f", O_RDONLY | O_CLOEXEC));
    ssize_t n = file.valid() ? ::read(file.get(), contents, sizeof contents) : -1;
    struct stat bottom, link;
    // The && chain reads each stat buffer only after its call succeeded. For makeDeepTree(root, 3)
    // the result is "depth 3, f: bottom, linked".
    bool linked = ::fstatat(folder.get(), "f", &bottom, 0) == 0 &&
                  ::fstatat(AT_FDCWD, (root + "/link").c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                  bottom.st_ino == link.st_ino && bottom.st_nlink == 2;
    return "depth " + std::to_string(depth) +
           ", f: " + std::string(contents, n > 0 ? static_cast<size_t>(n) : 0) +
           (linked ? ", linked" : ", not linked");
}

// A folder of `count` empty files.
inline void makeWideFolder(const std::string& folder, int count) {
    makeFolder(folder);
    base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < count; ++i) {
        base::UniqueFd file(::openat(fd.get(), ("f" + std::to_string(i)).c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        ASSERT_TRUE(file.valid()) << i;
    }
}

inline size_t countEntries(const std::string& folder) {
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder); it != std::filesystem::directory_iterator();
         ++it)
        ++count;
    return count;
}

// Lowers the limit of open descriptors for the life of the object, so that a run that holds a descriptor
// per folder level fails.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        struct rlimit lowered = saved_;
        // Lowers the soft limit alone: the hard limit stays, so an unprivileged process can raise
        // it back in the destructor. The limit covers the whole process, and descriptors already
        // open stay open.
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    struct rlimit saved_;
};

// --- Reading trees and archives ---------------------------------------------------------------------------

inline uint64_t contentHash(const std::string& path) {
    // Each byte is xored in before a multiplication that wraps at 64 bits, so byte order counts. A
    // file that cannot be opened returns the starting value, as an empty file does.
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    uint64_t hash = 1469598103934665603ull;
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while (fd.valid() && (n = ::read(fd.get(), buffer.data(), buffer.size())) > 0)
        for (ssize_t i = 0; i < n; ++i)
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    return hash;
}

inline std::string xattrsOf(const std::string& path) {
    char names[4096];
    ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
    std::set<std::string> sorted;
    // Names arrive packed, each ended by a zero byte, hence the step of length plus one. A failed
    // listing gives -1 and the loop does not run.
    for (ssize_t i = 0; i < size; i += static_cast<ssize_t>(std::strlen(names + i)) + 1)
        sorted.insert(names + i);
    std::string text;
    for (const std::string& name : sorted) {
        char value[4096];
        ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        text += " " + name + "=";
        for (ssize_t i = 0; i < n; ++i) {
            char hex[3];
            // Values can be binary, so they are shown as hex. The cast keeps bytes from 0x80 up
            // from being sign-extended to more digits.
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(value[i]));
            text += hex;
        }
    }
    return text;
}

// Everything about a tree that a restore keeps (not access or change times), by tree path. Sockets, which
// backups leave out, are left out.
inline std::map<std::string, std::string> describeTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    // Maps an inode number to the path that met it first. If "a" and "b/c" are one file with two
    // links, both get "links=2 first=a", so a lost hard link changes the text.
    std::map<ino_t, std::string> firstLink;
    std::vector<std::string> pending = {"."};
    while (!pending.empty()) {
        std::string path = pending.back();
        pending.pop_back();
        std::string full = path == "." ? root : root + "/" + path;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0 || S_ISSOCK(st.st_mode)) continue;
        std::ostringstream text;
        text << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid;
        text << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode)) {
            text << " size=" << st.st_size << " hash=" << contentHash(full);
            // st_blocks counts 512-byte units: a 1 MiB file with 8 blocks holds 4096 bytes and is
            // marked sparse.
            if (st.st_blocks * 512 < st.st_size) text << " sparse";
            if (st.st_nlink > 1) {
                auto first = firstLink.emplace(st.st_ino, path).first;
                text << " links=" << st.st_nlink << " first=" << first->second;
            }
        }
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            text << " dev=" << major(st.st_rdev) << "," << minor(st.st_rdev);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = ::readlink(full.c_str(), target, sizeof target);
            text << " -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        }
        text << xattrsOf(full);
        tree[path] = text.str();
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> names;
            for (const auto& child : std::filesystem::directory_iterator(full))
                names.push_back(child.path().filename().string());
            // Reverse order so that hard links meet their first path as a walk in name order would.
            std::sort(names.rbegin(), names.rend());
            for (const std::string& name : names) pending.push_back(path == "." ? name : path + "/" + name);
        }
    }
    return tree;
}

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The redirections are added to the end of the text, so in "a; b" they apply to b alone;
// parentheses around the command capture both.
inline Outcome shell(const std::string& command) {
    TempFolder scratch;
    std::string full = command + " >" + (scratch / "out") + " 2>" + (scratch / "err");
    Outcome outcome;
    int rc = std::system(full.c_str());
    // system() returns a wait status, not an exit code. A shell that did not exit normally gives
    // -1.
    outcome.exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    base::readFile(scratch / "out", &outcome.out);
    base::readFile(scratch / "err", &outcome.err);
    return outcome;
}

}  // namespace tree_fixture

#endif  // TESTS_UNIT_TREE_FIXTURE_H_
