#include <boost/shared_ptr.hpp>
#include <stdexcept>

#include "common/node.h"
#include "win/krabackup/backup_application.h"

void BackupApplication::backupAllNodes() {
    boost::shared_ptr<BackupServer> server = storageServer();
    // The node backup arrives with the backup engine. Until then it fails, saying so.
    throw std::runtime_error("the backup command is not available yet.");
}
