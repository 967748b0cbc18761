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

const char* RestoreApplication::backupFolderPath() {
    const std::optional<std::string>& path = restoreGlobalOptions.backupFolderPath;
    return path ? path->c_str() : nullptr;
}

int RestoreApplication::runCommand() {
    bool done = true;
    switch (command) {
        case RestoreMany:
        case RestoreOne:
        case RestoreFiles:
            done = restoreCommand(*this);
            break;
        case RemoveBackups:
            done = removeBackupsCommand(*this);
            break;
        case ListBackups:
            done = listBackupsCommand(*this);
            break;
        case BrowseBackup:
            done = browseCommand(*this);
            break;
        case PrintConfig:
            done = printConfigCommand(*this);
            break;
    }
    return done ? 0 : DIDodezur::kCommandFailedStatus;
}
