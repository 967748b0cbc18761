/*
 * Shows and changes the storage server's folder configuration through its storage agent. Both
 * commands begin by reading the current configuration and return 1 with a message on stderr when a
 * request fails, 0 otherwise.
 */
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <iostream>

#include "common/dummy_handler.h"
#include "common/node.h"
#include "common/storage_server.h"
#include "krl/krl_agents.h"
#include "krl/krl_text.h"
#include "win/krabackup/backup_application.h"
#include "win/krabackup/backup_settings.h"

// The storage folder commands talk to the storage server's storage manager.

int BackupApplication::viewFolder() {
    boost::shared_ptr<BackupServer> server = storageServer();
    KRLDataStorageMAgentT storage(server->eid, server->accessPoint);
    KRLDSConfiguration configuration;
    if (storage.getStorageConfig(&configuration) != 0) {
        std::cerr << "Error: can't get storage parameters\n";
        return 1;
    }
    // The values go to stderr, as the errors do, and pass through printableText first.
    std::cerr << " path = " << printableText(configuration.path) << std::endl;
    std::cerr << " login = " << printableText(configuration.authName.getLogin()) << std::endl;
    return 0;
}

int BackupApplication::setFolder() {
    boost::shared_ptr<BackupServer> server = storageServer();
    KRLDataStorageMAgentT storage(server->eid, server->accessPoint);
    KRLDSConfiguration configuration;
    if (storage.getStorageConfig(&configuration) != 0) {
        std::cerr << "Error: can't get storage parameters\n" << std::endl;
        return 1;
    }
    // The settings are applied on top of the configuration just read, because the whole object is
    // written back: a field that applyFolderSettings leaves alone keeps the server's value.
    applyFolderSettings(configuration);
    boost::intrusive_ptr<DummyHandler> handler(new DummyHandler());
    if (storage.sync(handler, "")->setStorageConfig(configuration) != 0) {
        std::cerr << "Error: can't set storage parameters\n" << std::endl;
        return 1;
    }
    return 0;
}
