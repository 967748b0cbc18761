#ifndef BASE_LOCAL_TRUST_H_
#define BASE_LOCAL_TRUST_H_

#include <sys/types.h>

#include <string>

#include "base/status.h"

namespace base {

// Checks a folder the agent keeps its state or its socket in, so that no other local user can plant files
// or links in it: it must be a real folder (not a symbolic link), belong to the agent's user, and give
// nobody else the permissions in `othersMayNot` (a mask of group and other bits). `what` names it in the
// refusal, e.g. "runtime folder". The refusal says how to repair it.
Status checkPrivateFolder(const std::string& path, const std::string& what, mode_t othersMayNot);

// Checks the folders that hold `path` (every one from / down to its parent, as named and as resolved): each
// must belong to root or the agent's user, and nobody else may write in it unless it is sticky (like /tmp,
// where nobody may rename or remove what another user made). Whoever may write in a parent could move the
// folder aside and put one of their own in its place.
Status checkFolderParents(const std::string& path, const std::string& what);

// Checks a file that holds a secret: when it exists, it must be a regular file (not a symbolic link) of the
// agent's user that nobody else may read or write (mode 0600 or stricter).
Status checkSecretFile(const std::string& path);

}  // namespace base

#endif  // BASE_LOCAL_TRUST_H_
