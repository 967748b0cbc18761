#ifndef WIN_KRABACKUP_BACKUP_ERRORS_H_
#define WIN_KRABACKUP_BACKUP_ERRORS_H_

#include <stdexcept>

// The exceptions of krabackup; main turns each into a message and exit status 1.
namespace RIDurava {

// The command line cannot be run: main answers with the usage text.
class UsageException : public std::runtime_error {
public:
    UsageException() : std::runtime_error("") {}
};

}  // namespace RIDurava

#endif  // WIN_KRABACKUP_BACKUP_ERRORS_H_
