#ifndef WIN_KRARESTORE_RESTORE_TARGET_H_
#define WIN_KRARESTORE_RESTORE_TARGET_H_

#include <cstdint>
#include <string>

// A container ID as the user writes it or a backup stores it: the leading decimal number, read as a 32-bit
// unsigned conversion does (leading blanks and a sign allowed, trailing text ignored), then taken as a
// signed ID. 0 for an empty text, a text without digits, or a number beyond 32 bits.
int32_t containerNumber(const std::string& text);

// A target argument "CTID[:New CTID]" split at its first colon. The new ID is read strictly, since a
// misread one would turn a restore under a new ID into one over the live container: decimal digits only,
// from 1 to the largest 32-bit signed number.
struct RestoreTarget {
    explicit RestoreTarget(const std::string& argument);

    // A colon followed by anything but a valid new ID: the argument can't be planned.
    bool badNewId() const { return newIdGiven && newVeid == 0; }

    std::string idPart;
    bool newIdGiven = false;
    int32_t newVeid = 0;
};

#endif  // WIN_KRARESTORE_RESTORE_TARGET_H_
