/*
 * Converts a command-line word to wide characters and from there to the agents' form, with a
 * second decoder for words the locale rejects.
 */
#include "common/locale_text.h"

#include <cwchar>

#include "krl/krl_text.h"

namespace {

// Decodes through the current locale; false when a byte sequence is not valid there.
bool decodeLocale(const char* word, std::wstring& out) {
    std::mbstate_t state{};
    const char* end = word + std::char_traits<char>::length(word);
    while (word < end) {
        wchar_t c;
        size_t used = std::mbrtowc(&c, word, end - word, &state);
        // Minus one marks an invalid sequence, minus two one cut off by the end of the word.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) return false;
        if (used == 0) break;
        out += c;
        word += used;
    }
    return true;
}

}  // namespace

std::string reencodeArgument(const char* word) {
    std::wstring wide;
    if (!decodeLocale(word, wide)) wide = mbsToWcs(word);
    // 1023 characters still fit with the null; 1024 do not.
    if (wide.size() + 1 > kMaxWideText) return std::string();
    return wcsToMbs(wide);
}
