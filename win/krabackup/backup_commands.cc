#include <boost/shared_ptr.hpp>
#include <stdexcept>
#include <string>

#include "common/node.h"
#include "win/krabackup/backup_application.h"

// The command bodies arrive with the agent connection layer. Each needs the storage server's agent:
// until that layer exists, taking the storage server ends the run as when no agent runs. Should a body be
// reached all the same, it must not pass for a success.
namespace {

[[noreturn]] void notBuiltYet(const char* command) {
    throw std::logic_error(std::string("the ") + command + " command is not built yet");
}

}  // namespace

int BackupApplication::viewFolder() {
    boost::shared_ptr<BackupServer> server = storageServer();
    notBuiltYet("view-folder");
}

int BackupApplication::setFolder() {
    boost::shared_ptr<BackupServer> server = storageServer();
    notBuiltYet("set-folder");
}

void BackupApplication::backupAllNodes() {
    boost::shared_ptr<BackupServer> server = storageServer();
    notBuiltYet("backup");
}
