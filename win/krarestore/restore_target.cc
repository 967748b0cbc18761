/*
 * Reads container IDs from text in two ways. containerNumber is lenient and wraps a negative
 * number, while newContainerId, applied to the text after the first colon, takes digits only; both
 * give 0 for what they reject.
 */
#include "win/krarestore/restore_target.h"

#include <cctype>
#include <limits>

int32_t containerNumber(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow; 4294967296 gives 0.
        if (value > std::numeric_limits<uint32_t>::max()) return 0;
    }
    if (digits == 0) return 0;
    // A sign negates modulo 2^32, as the unsigned conversion does.
    uint32_t number = static_cast<uint32_t>(value);
    // "-1" becomes 4294967295 here and -1 once taken as signed.
    if (negative) number = 0u - number;
    return static_cast<int32_t>(number);
}

namespace {

int32_t newContainerId(const std::string& text) {
    // Ten digits cannot overflow 64 bits; 2147483648 passes here but is refused at the end.
    if (text.empty() || text.size() > 10) return 0;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(value) : 0;
}

}  // namespace

RestoreTarget::RestoreTarget(const std::string& argument) : idPart(argument) {
    const size_t colon = argument.find(':');
    if (colon == std::string::npos) return;
    idPart = argument.substr(0, colon);
    newIdGiven = true;
    newVeid = newContainerId(argument.substr(colon + 1));
}
