#ifndef WIN_KRARESTORE_FILE_RESTORE_H_
#define WIN_KRARESTORE_FILE_RESTORE_H_

#include "win/krarestore/command_arguments.h"

// Puts separate files (or a container's whole tree) from a backup back into an existing container of the
// local node: one request to the local agent, which Ctrl-C cancels. Without -b, the last backup the
// catalogue lists for the container. Failures leave as DIDodezur::Error. Main thread only.
// `latestOnly`: the listing that finds the last backup is of the newest backups only.
void restoreFilesCommand(const SingleArguments& single, bool latestOnly);

#endif  // WIN_KRARESTORE_FILE_RESTORE_H_
