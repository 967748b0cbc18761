#ifndef WIN_KRARESTORE_BACKUP_FORMATS_H_
#define WIN_KRARESTORE_BACKUP_FORMATS_H_

#include <cstdint>
#include <ctime>
#include <string>

// How listings show a size and a date. Neither depends on the locale's number format.

// Up to 1023 bytes the number right-aligned in nine characters; from 1024 bytes the value in Gb, Mb or
// Kb (the largest unit not above it) with two decimals, at least six characters wide, then the unit.
std::string formatSize(uint64_t bytes);

// Local time as YYYY-MM-DDTHHMMSS followed by the zone in whole hours, four characters wide with its
// sign: the hours east of UTC of standard time, plus one when the zone has daylight-saving rules at all.
// Empty when the time can't be converted. The zone is the one the process read first (tzset).
std::string formatDate(std::time_t time);

#endif  // WIN_KRARESTORE_BACKUP_FORMATS_H_
