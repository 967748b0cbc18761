#ifndef WIN_KRARESTORE_RESTORE_USAGE_H_
#define WIN_KRARESTORE_RESTORE_USAGE_H_

namespace DIDodezur {

// Writes the usage text to standard error: the text embedded in the program, or the built-in text
// when the embedded one is missing.
void printUsage();

// The short built-in usage text, on standard error.
void printBuiltInUsage();

}  // namespace DIDodezur

#endif  // WIN_KRARESTORE_RESTORE_USAGE_H_
