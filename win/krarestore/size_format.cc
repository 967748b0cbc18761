/*
 * Turns a byte count into right-aligned text for columns: plain bytes below 1024, else two
 * decimals with the largest unit that fits, in steps of 1024.
 */
#include "win/krarestore/size_format.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

std::string formatSize(uint64_t bytes) {
    char text[64];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%9" PRId64, static_cast<int64_t>(bytes));
        return text;
    }
    uint64_t divisor = 1ULL << 10;
    const char* unit = "Kb";
    if (bytes >= (1ULL << 30)) {
        divisor = 1ULL << 30;
        unit = "Gb";
    } else if (bytes >= (1ULL << 20)) {
        divisor = 1ULL << 20;
        unit = "Mb";
    }
    // to_chars rounds like printf's "%.2f" but always writes a decimal point.
    double value = static_cast<double>(bytes) / static_cast<double>(divisor);
    std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    std::string number(text, written.ptr);
    // 1536 bytes give "1.50", padded to six characters; with the unit that makes nine, the width
    // of the plain byte form. Longer numbers, such as "1023.00", widen the text.
    if (number.size() < 6) number.insert(0, 6 - number.size(), ' ');
    return number + " " + unit;
}
