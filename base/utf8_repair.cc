/*
 * Rewrites text as valid UTF-8, keeping valid sequences and turning each stray byte into the
 * Latin-1 character of that value.
 */
#include "base/utf8_repair.h"

#include <utility>

namespace base {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the valid sequence at `pos`, or 0 when the byte there begins none. The second byte's range
// excludes overlong forms, surrogates and values above U+10FFFF.
size_t sequenceLength(const std::string& text, size_t pos) {
    unsigned char lead = text[pos];
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
    // 0xC0 and 0xC1 are left out, as they could begin only overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Refuses a sequence cut off by the end of the text, and keeps the reads below within it.
    if (text.size() - pos < length) return 0;
    unsigned char second = text[pos + 1];
    if (second < low || second > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (!isContinuation(text[pos + k])) return 0;
    }
    return length;
}

}  // namespace

bool repairUtf8(std::string* text) {
    std::string repaired;
    bool strays = false;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t length = sequenceLength(*text, pos);
        if (length > 0) {
            repaired.append(*text, pos, length);
            pos += length;
            continue;
        }
        strays = true;
        // Skips just one byte, so a valid sequence right after a stray is still recognised.
        unsigned char stray = (*text)[pos++];
        // A stray is 0x80 or above, so the lead is 0xC2 or 0xC3: 0xE9 becomes 0xC3 0xA9.
        repaired += static_cast<char>(0xC0 | (stray >> 6));
        repaired += static_cast<char>(0x80 | (stray & 0x3F));
    }
    if (strays) *text = std::move(repaired);
    return strays;
}

}  // namespace base
