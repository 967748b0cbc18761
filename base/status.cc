/*
 * Turns errno into a Status, with ENOENT alone becoming kNotFound.
 */
#include "base/status.h"

#include <cerrno>
#include <cstring>

namespace base {

Status systemError(const std::string& what) {
    // Saved first, as building the message may change errno.
    int error = errno;
    return Status::error(error == ENOENT ? ErrorCode::kNotFound : ErrorCode::kFailed,
                         what + ": " + std::strerror(error));
}

}  // namespace base
