#ifndef WIN_KRARESTORE_DATE_FORMAT_H_
#define WIN_KRARESTORE_DATE_FORMAT_H_

#include <ctime>
#include <string>

// Local time as YYYY-MM-DDTHHMMSS followed by the zone in whole hours, four characters wide with its
// sign: the hours east of UTC of standard time, plus one when the zone has daylight-saving rules at all.
// Empty when the time can't be converted. The zone is the one the process read first (tzset).
std::string formatDate(std::time_t time);

#endif  // WIN_KRARESTORE_DATE_FORMAT_H_
