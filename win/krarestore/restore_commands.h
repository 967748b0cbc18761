#ifndef WIN_KRARESTORE_RESTORE_COMMANDS_H_
#define WIN_KRARESTORE_RESTORE_COMMANDS_H_

#include <string>
#include <vector>

#include "win/krarestore/command_arguments.h"

// The command bodies, each called once the storage server is resolved.

// RestoreMany, RestoreOne and RestoreFiles: a failure that stops the run leaves by exception (normally
// DIDodezur::Error); returns false when the run went on but left a target or a failed job behind
// (--force, or a target no planning step applied to), already reported on the console.
bool restoreCommand(const RestoreArguments& arguments);

// The other commands return whether they did all they were asked; what they could not do they have already
// reported on the console, so the caller only sets the exit status. A failure that ends the run leaves by
// exception.
bool removeBackupsCommand(const std::vector<std::string>& backupIds);
bool listBackupsCommand(const ListArguments& arguments);
bool browseCommand(const BrowseArguments& arguments);
bool printConfigCommand(const PrintConfigArguments& arguments);

#endif  // WIN_KRARESTORE_RESTORE_COMMANDS_H_
