#ifndef AGENT_BASE_LOCK_FILE_H_
#define AGENT_BASE_LOCK_FILE_H_

#include <memory>
#include <string>
#include <utility>

#include "agent/base/status.h"
#include "agent/base/unique_fd.h"

namespace kragent {

// An exclusive advisory lock (flock) on a file, held while the object lives and released by the kernel if the
// process dies. Guards a folder against a second agent.
class LockFile {
public:
    // Creates the file when missing and takes the lock without waiting: ErrorCode::kBusy when another
    // process holds it.
    static Status acquire(const std::string& path, std::unique_ptr<LockFile>* lock);

private:
    explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

}  // namespace kragent

#endif  // AGENT_BASE_LOCK_FILE_H_
