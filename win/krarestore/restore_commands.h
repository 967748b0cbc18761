#ifndef WIN_KRARESTORE_RESTORE_COMMANDS_H_
#define WIN_KRARESTORE_RESTORE_COMMANDS_H_

#include "win/krarestore/restore_application.h"

// The command bodies. Each is called once the storage server is resolved, returns nothing and reports
// failure by exception (normally DIDodezur::Error).

// RestoreMany, RestoreOne and RestoreFiles.
void restoreCommand(const RestoreApplication& application);
void removeBackupsCommand(const RestoreApplication& application);
void listBackupsCommand(const RestoreApplication& application);
void browseCommand(const RestoreApplication& application);
void printConfigCommand(const RestoreApplication& application);

#endif  // WIN_KRARESTORE_RESTORE_COMMANDS_H_
