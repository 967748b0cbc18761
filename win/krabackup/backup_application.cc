/*
 * Turns the command line into settings and then shows the storage folder, sets it, or backs up the
 * nodes. run() copies the words and hands one token list through three steps in turn: backup
 * options, node names, container options. Each step takes its part from the list, so a token left
 * at the end is an unknown option. The steps store what they find in the object's members, from
 * which run() picks the action. Bad usage leaves as RIDurava::UsageException, while a failed
 * backup is reported through the returned status.
 */
#include "win/krabackup/backup_application.h"

#include <cstring>
#include <iostream>
#include <stdexcept>

#include "common/argument_secrets.h"
#include "common/cmd_line_parser.h"
#include "common/node.h"
#include "common/storage_server.h"
#include "win/krabackup/backup_errors.h"
#include "win/krabackup/backup_option_tables.h"
#include "win/krabackup/backup_options.h"
#include "win/krabackup/backup_settings.h"

namespace {

// A chain limit must not be negative.
void takeChainLimit(const CmdLineArgumentPtr& option, int32_t& value, bool& given) {
    // An absent option leaves both value and flag as they were; 0 is accepted as a limit.
    if (!option) return;
    if (option->intValue() < 0) throw CmdLineArgument::InvalidArgument();
    value = option->intValue();
    given = true;
}

// --set-folder-creds USER[:PASSWORD]. Setting credentials needs the folder path they belong to.
void takeFolderCredentials(const std::string& value, BackupSettings& settings) {
    settings.setFolder = true;
    // Only the first colon separates: "bob:a:b" is the login "bob" with the password "a:b".
    // Without a colon the password settings stay as an earlier option left them.
    std::string::size_type colon = value.find(':');
    if (colon == 0 && value.size() > 1) {  // a password without a login
        settings.loginGiven = false;
        throw RIDurava::UsageException();
    }
    settings.loginGiven = true;
    if (colon == std::string::npos) {
        settings.folderLogin = value;
    } else {
        settings.folderLogin = value.substr(0, colon);
        settings.folderPassword = value.substr(colon + 1);
        settings.passwordGiven = true;
    }
    // Relies on the caller having read the folder path option before this call.
    if (!settings.pathGiven) throw RIDurava::UsageException();
}

// Looks up every row of the table rather than stopping at the first hit, so that two levels
// together are refused instead of one silently winning. With none chosen the level is 1.
int32_t compressionLevel(const CmdLineArguments& arguments) {
    const CompressionLevel* chosen = nullptr;
    for (const CompressionLevel& row : CompressionTable) {
        if (!arguments.get(row.id)) continue;
        if (chosen) throw std::runtime_error("Only one compression level can be specified.");
        chosen = &row;
    }
    return chosen ? chosen->level : 1;
}

}  // namespace

BackupApplication::~BackupApplication() {
    // Only what is open is finalised, so a usage error prints its text even when no agent runs.
    finalizeOpenAccessPoints(std::vector<boost::shared_ptr<Node>>(sourceNodes.begin(), sourceNodes.end()));
}

int BackupApplication::run(int argc, char** argv) {
    if (argc < 2) throw RIDurava::UsageException();
    if (argc == 2 && std::strcmp(argv[1], "/?") == 0) throw RIDurava::UsageException();
    // The options are parsed from this copy, taken before hideSecretArguments gets argv, so what
    // that does to argv cannot change the values used here.
    words.assign(argv + 1, argv + argc);
    hideSecretArguments(argc, argv);
    // c_str() points into the strings of words, so words must not change while the tokens are in
    // use.
    for (const std::string& word : words) tokens.push_back(word.c_str());
    parseBackupOptions(tokens);
    // The address comes from the options just parsed, and the server is set before any node is
    // handled.
    if (!storageAddress.empty()) setStorageServer(storageAddress);
    parseNodes(tokens);
    parseContainerOptions(tokens);
    if (!tokens.empty()) {
        std::cerr << "Unknown option " << tokens.front() << std::endl;
        throw RIDurava::UsageException();
    }
    // The storage folder commands do not use the nodes, but they are required all the same.
    if (nodeWords.empty()) {
        std::cerr << "Error: empty nodes list." << std::endl;
        throw RIDurava::UsageException();
    }
    const BackupSettings& settings = backupSettings;
    // Viewing comes first: with both folder commands given, the folder is shown and not set.
    if (settings.viewFolder) return viewFolder();
    if (settings.setFolder && (settings.pathGiven || settings.loginGiven || settings.passwordGiven)) {
        return setFolder();
    }
    // Each node's outcome is reported on the console; a script sees from the status that one failed.
    return backupAllNodes() ? 0 : RIDurava::kBackupFailedStatus;
}

void BackupApplication::parseBackupOptions(CmdLineTokens& tokens) {
    BackupSettings& settings = backupSettings;
    settings.viewFolder = false;
    settings.noProgress = false;
    KRLBackupOptions options;

    CmdLineArguments arguments(tokens, BackupOptionTable);
    // Checked before any value is read, so a request for help wins over mistakes in the other
    // options.
    if (arguments.get(kHelp)) throw RIDurava::UsageException();

    // -F, -I and --Tfull name the default; incremental wins over differential.
    options.backupType = arguments.get(kIncremental)    ? KRL_BACKUP_INCREMENTAL
                         : arguments.get(kDifferential) ? KRL_BACKUP_DIFFERENTIAL
                                                        : KRL_BACKUP_FULL;
    // Set even when no type option was given, so a full backup is then requested explicitly.
    options.backupTypeGiven = true;

    if (CmdLineArgumentPtr description = arguments.get(kDescription)) {
        options.description = description->stringValue();
    }
    if (CmdLineArgumentPtr tag = arguments.get(kRemoveTag)) options.removeBackupId = tag->stringValue();
    options.removeOldest = static_cast<bool>(arguments.get(kRemoveOldest));
    settings.simultaneous = static_cast<bool>(arguments.get(kSimultaneous));
    settings.force = static_cast<bool>(arguments.get(kForce));
    if (CmdLineArgumentPtr storage = arguments.get(kStorage)) storageAddress = storage->stringValue();
    settings.viewFolder = static_cast<bool>(arguments.get(kViewFolder));

    if (CmdLineArgumentPtr path = arguments.get(kBackupFolderPath)) {
        settings.folderPath = path->stringValue();
        settings.pathGiven = true;
    }
    if (CmdLineArgumentPtr login = arguments.get(kBackupFolderLogin)) {
        settings.folderLogin = login->stringValue();
        settings.loginGiven = true;
    }
    if (CmdLineArgumentPtr password = arguments.get(kBackupFolderPasswd)) {
        settings.folderPassword = password->stringValue();
        settings.passwordGiven = true;
    }
    // Must come before the credentials are taken: takeFolderCredentials sets this flag itself, and
    // assigning it afterwards would clear it again when --set-folder is absent.
    settings.setFolder = static_cast<bool>(arguments.get(kSetFolder));
    // Read after the separate login and password options, so its values replace theirs when both
    // are given.
    if (CmdLineArgumentPtr credentials = arguments.get(kSetFolderCreds)) {
        takeFolderCredentials(credentials->stringValue(), settings);
    }
    settings.noProgress = static_cast<bool>(arguments.get(kNoProgress));

    options.compression = compressionLevel(arguments);
    options.compressionGiven = true;

    // Without --set-folder the folder values choose a storage location for this run only.
    if (!settings.setFolder && applyFolderSettings(options.customStorage)) options.customStorageGiven = true;

    takeChainLimit(arguments.get(kChainLength), options.chainLength, options.chainLengthGiven);
    takeChainLimit(arguments.get(kChainDays), options.chainDays, options.chainDaysGiven);

    // Stored only once everything has parsed: an exception above leaves backupOptions untouched,
    // though backupSettings, changed in place, may already hold new values.
    backupOptions = options;
}

// Takes words up to the first one that looks like an option and leaves that one for
// parseContainerOptions. run() ignores the result and tests nodeWords later, so an unknown option
// is reported before an empty node list.
bool BackupApplication::parseNodes(CmdLineTokens& tokens) {
    while (!tokens.empty() && !isOptionWord(tokens.front())) {
        nodeWords.push_back(tokens.front());
        tokens.pop_front();
    }
    return !nodeWords.empty();
}

// These options follow the node names, hence the second pass with a table of its own. A list that
// is not given leaves its member unchanged.
void BackupApplication::parseContainerOptions(CmdLineTokens& tokens) {
    CmdLineArguments arguments(tokens, ContainerOptionTable);
    if (CmdLineArgumentPtr list = arguments.get(kIncludeContainers)) includeContainers = elementTexts(*list);
    if (CmdLineArgumentPtr list = arguments.get(kExcludeContainers)) excludeContainers = elementTexts(*list);
    if (CmdLineArgumentPtr list = arguments.get(kIncludeFiles)) includeFiles = elementTexts(*list);
    if (CmdLineArgumentPtr list = arguments.get(kExcludeFiles)) excludeFiles = elementTexts(*list);
}
