/*
 * Converts text between wide strings and UTF-8, and escapes UTF-8 for display on a terminal. Wide
 * characters are encoded one at a time by appendUtf8; in the other direction mbsToWcs and
 * printableText walk the bytes with decodeUtf8, whose result says how far to advance. Both walkers
 * take exactly one byte when nothing decodes, so malformed input can neither stop the loop nor
 * swallow a valid character after it.
 */
#include "krl/krl_text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void appendUtf8(std::string& out, char32_t c) {
    if (!isScalarValue(c)) c = kReplacement;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence at text[i], its character in *c; 0 when the bytes there
// are no such sequence (a stray or overlong one, a surrogate, a value above U+10FFFF, a cut one).
size_t decodeUtf8(const std::string& text, size_t i, char32_t* c) {
    // Held unsigned, so that bytes from 0x80 up don't turn negative in the shifts and comparisons.
    const unsigned char lead = text[i];
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // The length check comes before the loop, which then reads continuation bytes without testing
    // the bounds again.
    if (length == 0 || i + length > text.size()) return 0;
    *c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = text[i + k];
        if ((next & 0xC0) != 0x80) return 0;
        *c = (*c << 6) | (next & 0x3F);
    }
    // Indexed by length, the smallest character that needs so many bytes. C0 80 decodes to 0 with
    // length 2, below 0x80, and is refused as overlong.
    static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return *c < kSmallest[length] || !isScalarValue(*c) ? 0 : length;
}

void appendOctal(std::string& out, unsigned char byte) {
    out += '\\';
    out += static_cast<char>('0' + (byte >> 6));
    out += static_cast<char>('0' + ((byte >> 3) & 07));
    out += static_cast<char>('0' + (byte & 07));
}

}  // namespace

std::string wcsToMbs(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) appendUtf8(out, static_cast<char32_t>(c));
    return out;
}

std::wstring mbsToWcs(const std::string& text) {
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        char32_t c;
        const size_t length = decodeUtf8(text, i, &c);
        out += static_cast<wchar_t>(length == 0 ? kReplacement : c);
        // A sequence cut short, such as E2 82 at the end of the text, thus yields two replacement
        // characters.
        i += length == 0 ? 1 : length;
    }
    return out;
}

std::string printableText(const std::string& text) {
    static const char kLetters[] = "abtnvfr";  // for \a (7) to \r (13)
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char byte = text[i];
        char32_t c;
        const size_t length = decodeUtf8(text, i, &c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 7 && byte <= 13) {
            out += '\\';
            // Byte 10 picks index 3, the letter n.
            out += kLetters[byte - 7];
        } else if (length == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            // A control character (C0, DEL, C1) or a byte of no character: each byte in octal.
            for (size_t k = 0; k < (length == 0 ? 1 : length); ++k) appendOctal(out, text[i + k]);
        } else {
            out.append(text, i, length);
        }
        i += length == 0 ? 1 : length;
    }
    return out;
}
