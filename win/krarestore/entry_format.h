#ifndef WIN_KRARESTORE_ENTRY_FORMAT_H_
#define WIN_KRARESTORE_ENTRY_FORMAT_H_

#include <ostream>
#include <string>

#include "krl/krl_filer.h"

// The layout of entry lines: false the normal one, true the compatibility one. Set once by the browse
// command before any line is formatted; main thread only.
extern bool entryCompatMode;

// One entry line without its line end; the entry's name is its full path by now.
//   normal:        drwxr-xr-x 2 root root   4.00 Kb Sat Mar 15 13:45:02 2008 /etc[ -> target]
//   compatibility: etc   4.00 Kb    Sat Mar 15 13:45:02 2008
// The date is the local time as ctime writes it; a time ctime cannot show is shown as time 0.
void formatEntry(std::ostream& stream, const KRLDirEntry& entry);

// The kind letter (f FIFO, c, d, b, l, s, else -) and the rwx triplets of owner, group and others; the
// set-user-ID, set-group-ID and sticky bits are not shown.
std::string modeString(const KRLDirEntry& entry);

#endif  // WIN_KRARESTORE_ENTRY_FORMAT_H_
