#ifndef BASE_FILE_UTIL_H_
#define BASE_FILE_UTIL_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace base {

// The largest file of its own the agent reads (keys, users, ID lists): anything larger is no such file.
constexpr size_t kMaxOwnFileBytes = 16 << 20;

// Reads a whole file the agent keeps under its root: a missing file is ErrorCode::kNotFound; a symbolic
// link (not followed), a file that is not regular or one larger than kMaxOwnFileBytes is kInvalidArgument
// naming the path.
Status readFile(const std::string& path, std::string* contents);

// Reads a whole file that others may write, such as a container's configuration: a missing file is
// ErrorCode::kNotFound; a symbolic link (not followed), one that is no regular file (a folder, pipe or
// device) or holds more than `limit` bytes is kInvalidArgument naming the path. Never waits for a pipe's
// writer.
Status readRegularFile(const std::string& path, size_t limit, std::string* contents);

// Reads the rest of the open file `fd` (named `path` in errors), as readRegularFile does.
Status readOpenFile(int fd, const std::string& path, size_t limit, std::string* contents);

// Reads a whole file that the administrator named in the configuration (a certificate, its key): as
// readFile, but a symbolic link is followed, as such files are often kept behind one.
Status readNamedFile(const std::string& path, std::string* contents);

// Replaces the file so that a reader sees either the old or the new contents, also after a crash: a
// temporary file beside it with `mode`, written and synced, renamed over it, and the folder synced.
Status writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode);
// The same for the file `name` in the open folder `folder` (its path `folderPath` for messages), following
// no link.
Status writeFileAtomicallyAt(int folder, const std::string& folderPath, const std::string& name,
                             const std::string& contents, mode_t mode);

// The lines of a text without their line ends; a last line without one counts too.
std::vector<std::string> splitLines(const std::string& text);

// The lines of a file of "FIRST<separator>REST" lines, each split at its first separator; a missing file
// has none. A line without a separator or with an empty side is kInvalidArgument, naming the line and
// `expected` (what a line should hold).
Status readFieldPairs(const std::string& path, char separator, const std::string& expected,
                      std::vector<std::pair<std::string, std::string>>* pairs);

// Creates the folder with `mode` (missing parents with 0755) unless it exists as a folder.
Status ensureDirectory(const std::string& path, mode_t mode);

}  // namespace base

#endif  // BASE_FILE_UTIL_H_
