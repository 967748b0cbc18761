#ifndef STORE_OPEN_BENEATH_H_
#define STORE_OPEN_BENEATH_H_

#include <sys/types.h>

#include <string>

#include "base/status.h"
#include "base/unique_fd.h"

namespace store {

// Opens `relative` (plain names joined by '/', no "." or "..") below the open folder `folder`, following no
// symbolic link on the way nor at its end, so that nothing planted in a folder leads an open outside it.
// `folderPath` names the folder in errors. A link is refused with ErrorCode::kDenied naming it; a missing
// entry is kNotFound. `flags` are open(2)'s (O_CLOEXEC and O_NOFOLLOW are added); `mode` is for O_CREAT.
// Uses openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), else one O_NOFOLLOW open per name.
base::Status openBeneath(int folder, const std::string& folderPath, const std::string& relative, int flags,
                         base::UniqueFd* fd, mode_t mode = 0);
// The same without openat2: one O_NOFOLLOW open per name, each relative to the folder opened before it.
base::Status openBeneathByNames(int folder, const std::string& folderPath, const std::string& relative,
                                int flags, base::UniqueFd* fd, mode_t mode = 0);

}  // namespace store

#endif  // STORE_OPEN_BENEATH_H_
