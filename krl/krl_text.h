#ifndef KRL_KRL_TEXT_H_
#define KRL_KRL_TEXT_H_

#include <string>

// Text conversion between wide characters and the multibyte form every agent call takes (UTF-8).
// Characters that have no UTF-8 form (lone surrogates, values above U+10FFFF) become U+FFFD.
std::string wcsToMbs(const std::wstring& text);

// The inverse of wcsToMbs; a malformed sequence becomes U+FFFD.
std::wstring mbsToWcs(const std::string& text);

#endif  // KRL_KRL_TEXT_H_
