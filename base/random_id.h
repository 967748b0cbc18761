#ifndef BASE_RANDOM_ID_H_
#define BASE_RANDOM_ID_H_

#include <cstddef>
#include <string>

namespace base {

// `bytes` bytes from the system's secure generator, as lower-case hex. Needs sodium_init.
std::string randomHex(size_t bytes);

// A random (version 4) UUID text, lower case: the form of every EID the agent makes.
std::string newUuid();

// The text has the form of a UUID: 8-4-4-4-12 hex digits.
bool isUuid(const std::string& text);

}  // namespace base

#endif  // BASE_RANDOM_ID_H_
