#include "win/krarestore/restore_application.h"

#include <boost/shared_ptr.hpp>
#include <cstring>
#include <optional>
#include <string>

#include "common/argument_secrets.h"
#include "common/node.h"
#include "common/storage_server.h"
#include "win/krarestore/restore_commands.h"
#include "win/krarestore/restore_errors.h"
#include "win/krarestore/restore_global_options.h"

RestoreApplication::~RestoreApplication() {
    // Only what is open is finalised: after a usage error no agent is contacted, so the usage text is
    // printed even when no agent runs.
    finalizeOpenAccessPoints();
}

int RestoreApplication::run(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "/?") == 0) throw DIDodezur::UsageException();
    parseCommandLine(argc, argv);
    hideSecretArguments(argc, argv);
    if (!storageAddress.empty()) setStorageServer(storageAddress);
    // Held until the command returns, so that the connection outlives every request of the command.
    boost::shared_ptr<BackupServer> server = storageServer();
    return runCommand();
}

int RestoreApplication::runCommand() {
    bool done = true;
    switch (command) {
        case RestoreMany:
        case RestoreOne:
        case RestoreFiles:
            done = restoreCommand(RestoreArguments{command, includeIds, excludeIds, single, listLatest});
            break;
        case RemoveBackups:
            done = removeBackupsCommand(removeIds);
            break;
        case ListBackups:
            done = listBackupsCommand(ListArguments{listFull, listLatest, listCompatMode, includeIds});
            break;
        case BrowseBackup:
            done = browseCommand(browse);
            break;
        case PrintConfig:
            done = printConfigCommand(PrintConfigArguments{configBackupId, listLatest});
            break;
    }
    return done ? 0 : DIDodezur::kCommandFailedStatus;
}
