/*
 * Makes random hex and UUID texts from libsodium's generator, and checks texts for the UUID form.
 */
#include "base/random_id.h"

#include <sodium.h>

#include <cctype>
#include <vector>

#include "util/secret.h"

namespace base {

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex also writes a closing NUL, which pop_back removes: 8 bytes need 17 characters
    // and leave 16.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(&hex[0], hex.size(), raw.data(), raw.size());
    hex.pop_back();
    wipeSecret(raw.data(), raw.size());
    return hex;
}

std::string newUuid() {
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0f) | 0x40);  // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3f) | 0x80);  // RFC 4122 variant
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    std::string text(hex, 32);
    // Works from the back so that earlier offsets stay right; the dashes end up at 8, 13, 18 and
    // 23, where isUuid expects them.
    for (size_t dash : {20, 16, 12, 8}) text.insert(dash, 1, '-');
    return text;
}

bool isUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

}  // namespace base
