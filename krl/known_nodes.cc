/*
 * Reads and extends a text file that ties node addresses to certificate fingerprints. Lookups open
 * the file afresh, so they see lines added or deleted meanwhile, and a file that cannot be opened
 * reads as having no lines. The object holds only the path; add appends without looking for an
 * earlier line.
 */
#include "krl/known_nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Makes each missing folder of the path's parent, the user's own ones private.
bool makeParents(const std::string& path) {
    // The search starts at index 1 to skip the root, and the last component is left to open. For
    // "/a/b/known_nodes" it makes "/a" and "/a/b"; a bare file name needs no folder.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

std::string KnownNodes::defaultPath(const char* override, const char* home) {
    // A variable that is set but empty counts as unset and falls through to home.
    if (override != nullptr && *override != '\0') return override;
    if (home == nullptr || *home == '\0') return std::string();
    return std::string(home) + "/.config/krtools/known_nodes";
}

KnownNodes KnownNodes::user() {
    return KnownNodes(defaultPath(std::getenv(kKnownNodesVariable), std::getenv("HOME")));
}

std::string KnownNodes::find(const std::string& address) const {
    std::ifstream file(path_);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string name;
        std::string fingerprint;
        // The address must match exactly and the first matching line wins, so a later line for the
        // same address has no effect. Lines with fewer than two words are skipped.
        if (words >> name >> fingerprint && name == address) return fingerprint;
    }
    return std::string();
}

bool KnownNodes::strict(const char* variable) const {
    // Only the exact text "1" counts; "true" or "01" leaves the decision to the file.
    if (variable != nullptr && std::strcmp(variable, "1") == 0) return true;
    std::ifstream file(path_);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string word;
        if (words >> word && word == kStrictMarker) return true;
    }
    return false;
}

bool KnownNodes::add(const std::string& address, const std::string& fingerprint, std::string* error) const {
    if (!makeParents(path_)) {
        *error = std::strerror(errno);
        return false;
    }
    // One write of the whole line with O_APPEND: tools connecting at once never interleave their lines.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::string line = address + " " + fingerprint + "\n";
    bool written = fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Saved before close, which may overwrite errno.
    int writeError = errno;
    if (fd >= 0) ::close(fd);
    if (!written) *error = std::strerror(writeError);
    return written;
}
