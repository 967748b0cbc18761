#ifndef WIN_KRARESTORE_RESTORE_TARGET_H_
#define WIN_KRARESTORE_RESTORE_TARGET_H_

#include <cstdint>
#include <string>

// A container ID as the user writes it or a backup stores it: the leading decimal number, read as a 32-bit
// unsigned conversion does (leading blanks and a sign allowed, trailing text ignored), then taken as a
// signed ID. 0 for an empty text, a text without digits, or a number beyond 32 bits.
int32_t containerNumber(const std::string& text);

// A target argument "CTID[:New CTID]" split at its colons, empty pieces dropped. With fewer than two
// pieces the ID part is the whole argument and there is no new ID; otherwise the ID part is the first piece
// and the new ID the number of the second.
struct RestoreTarget {
    explicit RestoreTarget(const std::string& argument);

    std::string idPart;
    int32_t newVeid = 0;
};

#endif  // WIN_KRARESTORE_RESTORE_TARGET_H_
