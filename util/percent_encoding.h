#ifndef UTIL_PERCENT_ENCODING_H_
#define UTIL_PERCENT_ENCODING_H_

#include <string>

// Encodes every byte but RFC 3986's unreserved characters (and '/' when `keepSlash`) as %XX, so that no
// separator, query or fragment of a URL can hide in the text.
std::string percentEncoded(const std::string& text, bool keepSlash);

#endif  // UTIL_PERCENT_ENCODING_H_
