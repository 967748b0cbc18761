/*
 * Lists one folder of a backup for the browse command. browseCommand prints the heading and builds
 * a BackupBrowser, whose run makes the path absolute; listDirectory then has readDirectory fetch
 * the entries and prints them through formatEntry. The constructor also sets the global
 * entryCompatMode, so it has to run before a line is formatted.
 */
#include "win/krarestore/backup_browser.h"

#include <boost/intrusive_ptr.hpp>
#include <iostream>
#include <sstream>

#include "common/dummy_handler.h"
#include "common/node.h"
#include "common/storage_server.h"
#include "krl/krl_text.h"
#include "win/krarestore/entry_format.h"
#include "win/krarestore/restore_commands.h"
#include "win/krarestore/restore_global_options.h"
#include "win/krarestore/storage_location.h"
#include "win/krarestore/wide_output.h"

BackupBrowser::BackupBrowser(const BrowseArguments& settings, const char* folderPath)
    : compatMode(settings.compatMode) {
    id = settings.backupId;
    path = settings.directory;
    if (folderPath != nullptr) {
        storage = storageLocation(folderPath);
        storageGiven = true;
    }
    entryCompatMode = compatMode;
}

bool BackupBrowser::run() {
    std::string folder = path;
    if (folder.empty() || folder[0] != '/') folder = "/" + folder;
    return listDirectory(folder);
}

bool BackupBrowser::listDirectory(const std::string& path) {
    std::vector<KRLDirEntryPtr> entries;
    if (!readDirectory(path, entries)) return false;
    // The root already ends in a slash, so "/" and "etc" give "/etc", while "/etc" and "hosts"
    // give "/etc/hosts".
    const std::string separator = path == "/" ? "" : "/";
    for (const KRLDirEntryPtr& entry : entries) {
        if (entry->name == "." || entry->name == "..") continue;
        entry->name = path + separator + entry->name;
        // The line is built in a string first, so that printableText covers the name, the link
        // target and the owner alike.
        std::ostringstream line;
        formatEntry(line, *entry);
        printWide(printableText(line.str()));
        std::cout << '\n';
    }
    return true;
}

bool BackupBrowser::readDirectory(const std::string& path, std::vector<KRLDirEntryPtr>& entries) {
    boost::shared_ptr<BackupServer> server = storageServer();
    KRLFilerAgent filer(server->eid, server->accessPoint);
    boost::intrusive_ptr<DummyHandler> handler(new DummyHandler);
    const std::vector<std::string> directories = {path};
    // The current folder is the backup's top; the folder to list travels as an absolute path.
    KRLBackupURI top(*this);
    top.path.clear();
    KRLURI uri;
    top.uri(uri);
    filer.setCwd(uri.getUri());
    // The request is made through sync, so the entries and the handler's result code are read
    // straight after it.
    filer.sync(handler, "")->listEntries(directories, entries, nullptr, 0, -1);
    return handler->resultCode == 0;
}

bool browseCommand(const BrowseArguments& arguments) {
    BrowseArguments settings = arguments;
    // Filled in before the heading is printed, so that the heading names "/" as well.
    if (settings.directory.empty()) settings.directory = "/";
    if (settings.compatMode) {
        std::cout << "listing...\n\nname\tsize\tdata\n";
    } else {
        std::cout << "Listing content of backup: " << settings.backupId << " for directory: '";
        printWide(printableText(settings.directory));
        std::cout << "'\n";
    }
    BackupBrowser browser(settings, restoreGlobalOptions.folderPathOrNull());
    bool listed = browser.run();
    std::cout << '\n';
    return listed;
}
