#ifndef BASE_UTF8_REPAIR_H_
#define BASE_UTF8_REPAIR_H_

#include <string>

namespace base {

// Makes text from files the agent does not write itself (ve.conf, node.conf) fit the wire, which carries only
// valid UTF-8: every shortest-form UTF-8 sequence of a Unicode scalar value stays as it is, and every other
// byte is read as the Latin-1 character of the same value. Latin-1 rather than U+FFFD, so that a file
// written in that older encoding still reads right and no byte's meaning is lost. Returns whether any byte
// had to be read so.
bool repairUtf8(std::string* text);

}  // namespace base

#endif  // BASE_UTF8_REPAIR_H_
