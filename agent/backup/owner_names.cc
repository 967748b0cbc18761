/*
 * Turns numeric owners into names through the system's reentrant lookups and remembers each
 * answer. user and group look in their own map first and call nameOf only for a new number, so one
 * object doesn't notice a later rename.
 */
#include "agent/backup/owner_names.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace kragent {
namespace {

// Calls getpwuid_r or getgrgid_r, growing the buffer while it is too small; the name, or the number.
template <class Record, class Lookup>
std::string nameOf(uint32_t id, Lookup lookup, char* Record::*field) {
    std::vector<char> buffer(1024);
    for (;;) {
        Record record;
        Record* found = nullptr;
        int rc = lookup(id, &record, buffer.data(), buffer.size(), &found);
        // The buffer doubles from 1 KiB up to 1 MiB; if that is still too small, the number is
        // used.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A number without an entry gives rc 0 with found null, not an error code.
        if (rc == 0 && found != nullptr && record.*field != nullptr && *(record.*field) != '\0')
            return record.*field;
        return std::to_string(id);
    }
}

}  // namespace

const std::string& OwnerNames::user(uint32_t uid) {
    auto found = users_.find(uid);
    if (found != users_.end()) return found->second;
    // The number as text is remembered as well, so an unknown user costs one lookup. The returned
    // reference stays good while the object lives, as map entries don't move.
    return users_[uid] = nameOf<::passwd>(uid, ::getpwuid_r, &::passwd::pw_name);
}

const std::string& OwnerNames::group(uint32_t gid) {
    auto found = groups_.find(gid);
    if (found != groups_.end()) return found->second;
    return groups_[gid] = nameOf<::group>(gid, ::getgrgid_r, &::group::gr_name);
}

}  // namespace kragent
