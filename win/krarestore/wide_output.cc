/*
 * Converts the text to wide characters, then to the locale's encoding, and prints only the
 * finished string.
 */
#include "win/krarestore/wide_output.h"

#include <climits>
#include <cwchar>
#include <iostream>

#include "krl/krl_text.h"

namespace {

// False when a character has no form in the locale.
bool encodeLocale(const std::wstring& wide, std::string* out) {
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (wchar_t c : wide) {
        size_t length = std::wcrtomb(bytes, c, &state);
        if (length == static_cast<size_t>(-1)) return false;
        out->append(bytes, length);
    }
    return true;
}

}  // namespace

void printWide(const std::string& text) {
    const std::wstring wide = mbsToWcs(text);
    std::string encoded;
    // After a failure `encoded` may hold the characters before the bad one; the assignment
    // replaces them with the whole text.
    if (!encodeLocale(wide, &encoded)) encoded = wcsToMbs(wide);
    std::cout << encoded;
}
