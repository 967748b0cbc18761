#include "common/node.h"

#include <cstdlib>
#include <iostream>

namespace {

// Until the connection layer exists, every route to an agent ends as it does when none is running.
[[noreturn]] void noLocalAgent() {
    std::cerr << "Can't initialize local connection, possible kragent does not running." << std::endl;
    std::exit(1);
}

}  // namespace

boost::shared_ptr<BackupServer> storageServer() { noLocalAgent(); }

void setStorageServer(const std::string&) { noLocalAgent(); }

void finalizeOpenAccessPoints() {}
