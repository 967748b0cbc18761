#ifndef WIN_KRABACKUP_BACKUP_USAGE_H_
#define WIN_KRABACKUP_BACKUP_USAGE_H_

namespace RIDurava {

// Writes the usage text to standard error: the text embedded in the program, or the built-in text
// when the embedded one is missing.
void printUsage();

// The short built-in usage text, on standard error.
void printBuiltInUsage();

}  // namespace RIDurava

#endif  // WIN_KRABACKUP_BACKUP_USAGE_H_
