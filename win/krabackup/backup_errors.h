#ifndef WIN_KRABACKUP_BACKUP_ERRORS_H_
#define WIN_KRABACKUP_BACKUP_ERRORS_H_

#include <stdexcept>

// The exceptions of krabackup; main turns each into a message and exit status 1.
namespace RIDurava {

// The exit status of a backup run in which a node's or a container's backup failed.
constexpr int kBackupFailedStatus = 2;

// The command line cannot be run: main answers with the usage text.
class UsageException : public std::runtime_error {
public:
    UsageException() : std::runtime_error("") {}
};

}  // namespace RIDurava

#endif  // WIN_KRABACKUP_BACKUP_ERRORS_H_
