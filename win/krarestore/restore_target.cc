#include "win/krarestore/restore_target.h"

#include <cctype>
#include <limits>
#include <vector>

int32_t containerNumber(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        if (value > std::numeric_limits<uint32_t>::max()) return 0;
    }
    if (digits == 0) return 0;
    // A sign negates modulo 2^32, as the unsigned conversion does.
    uint32_t number = static_cast<uint32_t>(value);
    if (negative) number = 0u - number;
    return static_cast<int32_t>(number);
}

RestoreTarget::RestoreTarget(const std::string& argument) : idPart(argument) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= argument.size()) {
        size_t colon = argument.find(':', start);
        if (colon == std::string::npos) colon = argument.size();
        if (colon > start) pieces.push_back(argument.substr(start, colon - start));
        start = colon + 1;
    }
    if (pieces.size() < 2) return;
    idPart = pieces[0];
    newVeid = containerNumber(pieces[1]);
}
