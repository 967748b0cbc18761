#ifndef AGENT_BASE_LOCK_FILE_H_
#define AGENT_BASE_LOCK_FILE_H_

#include <memory>
#include <string>
#include <utility>

#include "base/status.h"
#include "base/unique_fd.h"

namespace kragent {

// An exclusive advisory lock (flock) on a file, held while the object lives and released by the kernel if the
// process dies. Guards a folder against a second agent.
class LockFile {
public:
    // Creates the file when missing and takes the lock without waiting: ErrorCode::kBusy when another
    // process holds it.
    static base::Status acquire(const std::string& path, std::unique_ptr<LockFile>* lock);

private:
    explicit LockFile(base::UniqueFd fd) : fd_(std::move(fd)) {}

    base::UniqueFd fd_;
};

}  // namespace kragent

#endif  // AGENT_BASE_LOCK_FILE_H_
