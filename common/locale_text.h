#ifndef COMMON_LOCALE_TEXT_H_
#define COMMON_LOCALE_TEXT_H_

#include <string>

// Longest command-line text, in wide characters, that is taken; the terminating null counts too.
constexpr size_t kMaxWideText = 1024;

// Re-encodes a command-line word from the process locale into the agents' multibyte form. A word whose
// wide form does not fit kMaxWideText (with its terminating null) becomes the empty string. A word that is
// not valid in the locale (for example UTF-8 bytes under the C locale) is read as UTF-8.
std::string reencodeArgument(const char* word);

#endif  // COMMON_LOCALE_TEXT_H_
