#include "agent/base/status.h"

#include <cerrno>
#include <cstring>

namespace kragent {

Status systemError(const std::string& what) {
    int error = errno;
    return Status::error(error == ENOENT ? ErrorCode::kNotFound : ErrorCode::kFailed,
                         what + ": " + std::strerror(error));
}

}  // namespace kragent
