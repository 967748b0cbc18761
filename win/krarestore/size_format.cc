#include "win/krarestore/size_format.h"

#include <cinttypes>
#include <cstdio>

std::string formatSize(uint64_t bytes) {
    static const struct {
        uint64_t divisor;
        const char* unit;
    } kUnits[] = {{uint64_t{1} << 30, "Gb"}, {uint64_t{1} << 20, "Mb"}, {uint64_t{1} << 10, "Kb"}};
    char text[64];
    for (const auto& unit : kUnits) {
        if (bytes >= unit.divisor) {
            std::snprintf(text, sizeof(text), "%6.2f %s",
                          static_cast<double>(bytes) / static_cast<double>(unit.divisor), unit.unit);
            return text;
        }
    }
    std::snprintf(text, sizeof(text), "%9" PRId64, static_cast<int64_t>(bytes));
    return text;
}
