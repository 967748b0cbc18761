#ifndef WIN_KRARESTORE_RESTORE_USAGE_TEXT_H_
#define WIN_KRARESTORE_RESTORE_USAGE_TEXT_H_

#include <cstddef>

namespace DIDodezur {

// The usage text embedded in the program, written out unchanged: CRLF line ends, no terminating null
// counted in the size.
extern const char kUsageText[];
extern const size_t kUsageTextSize;

}  // namespace DIDodezur

#endif  // WIN_KRARESTORE_RESTORE_USAGE_TEXT_H_
