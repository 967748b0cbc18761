#include "win/krarestore/date_format.h"

#include <cstdio>

std::string formatDate(std::time_t time) {
    // localtime_r reads the zone at its first call only (a listing formats thousands of dates) and sets
    // timezone and daylight then.
    struct tm local;
    if (localtime_r(&time, &local) == nullptr) return std::string();
    long zoneHours = -(timezone / 3600) + (daylight ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d%02d%02d%s%04ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  zoneHours >= 0 ? "+" : "", zoneHours);
    return text;
}
