#ifndef WIN_KRABACKUP_BACKUP_USAGE_TEXT_H_
#define WIN_KRABACKUP_BACKUP_USAGE_TEXT_H_

#include <cstddef>

namespace RIDurava {

// The usage text embedded in the program, written out unchanged: CRLF line ends, no terminating null
// counted in the size.
extern const char kUsageText[];
extern const size_t kUsageTextSize;

}  // namespace RIDurava

#endif  // WIN_KRABACKUP_BACKUP_USAGE_TEXT_H_
