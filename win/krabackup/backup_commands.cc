#include <boost/shared_ptr.hpp>
#include <stdexcept>
#include <string>

#include "common/node.h"
#include "win/krabackup/backup_application.h"

// The node backup arrives with the backup engine. Until then it must not pass for a success.
namespace {

[[noreturn]] void notBuiltYet(const char* command) {
    throw std::logic_error(std::string("the ") + command + " command is not built yet");
}

}  // namespace

void BackupApplication::backupAllNodes() {
    boost::shared_ptr<BackupServer> server = storageServer();
    notBuiltYet("backup");
}
