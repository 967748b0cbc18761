#ifndef UTIL_SECRET_H_
#define UTIL_SECRET_H_

#include <cstddef>
#include <string>

// Overwrites a password, key or token in place, its whole buffer, in a way the compiler may not drop, and
// empties it. A string's whole buffer: a longer secret held earlier may have left its tail beyond the
// current length.
void wipeSecret(std::string& secret);
void wipeSecret(void* data, size_t size);

// Replaces a secret with value, wiping the one it held first.
void replaceSecret(std::string& secret, const std::string& value);

#endif  // UTIL_SECRET_H_
