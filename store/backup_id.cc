/*
 * Makes backup IDs from a UTC second and random hex digits, and checks a text against that form
 * position by position. Both sides share the length constants: 16 characters of time, a dash and
 * two digits for each of 4 random bytes make 25.
 */
#include "store/backup_id.h"

#include <cctype>
#include <ctime>

#include "base/random_id.h"

namespace store {
namespace {

constexpr size_t kTimeLength = 16;  // "YYYYMMDDTHHMMSSZ"
constexpr size_t kRandomBytes = 4;

}  // namespace

std::string utcStamp(int64_t now) {
    time_t seconds = static_cast<time_t>(now);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::string newBackupId(int64_t now) { return utcStamp(now) + "-" + base::randomHex(kRandomBytes); }

// Checks the form only: a month of 99 passes.
bool isBackupId(const std::string& text) {
    if (text.size() != kTimeLength + 1 + kRandomBytes * 2) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // isdigit() is undefined for negative values, which a plain char from 0x80 up can be.
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ok;
        if (i == 8) {
            ok = c == 'T';
        } else if (i == 15) {
            ok = c == 'Z';
        } else if (i == 16) {
            ok = c == '-';
        } else if (i < kTimeLength) {
            ok = std::isdigit(c);
        } else {
            ok = std::isdigit(c) || (c >= 'a' && c <= 'f');
        }
        if (!ok) return false;
    }
    return true;
}

}  // namespace store
