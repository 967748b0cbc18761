// The option tables of krarestore and the parse phases that read them.
#include "win/krarestore/restore_options.h"

#include <iostream>
#include <list>
#include <string>

#include "common/cmd_line_parser.h"
#include "common/locale_text.h"
#include "win/krarestore/restore_application.h"
#include "win/krarestore/restore_errors.h"
#include "win/krarestore/restore_global_options.h"
#include "win/krarestore/restore_target.h"

namespace {

// These IDs tie a table row to the get() calls of its parse phase. They must differ within one
// table and must not be 0, which marks the end row; the same ID may stand in several tables, as
// kInclude does for restoring and listing.
enum OptionId : int32_t {
    kLatest = 1,
    kFull = 2,
    kList = 5,
    kRemove = 6,
    kBrowse = 7,
    kHelp = 8,
    kPrintVeConfig = 9,
    kPrintCtConfig = 10,
    kFiles = 11,
    kSkipLocked = 13,
    kBackupId = 14,
    kDirectory = 15,
    kInclude = 18,
    kExclude = 19,
    kAsBackupIds = 20,
    kStorage = 21,
    kSkipVeConfig = 22,
    kSkipCtConfig = 23,
    kForce = 24,
    kCompatMode = 25,
    kBackupFolderPath = 26,
};

// A row holds the ID, the short letter, the long name and the value type. A letter of 0 or a null
// name means the option lacks that form, and the row of zeros ends the table, whose length is not
// passed along.
const CmdLineArgumentSpec kCommandTable[] = {
    {kList, 'l', "list", Bool},
    {kRemove, 'r', "remove", ListOf | String},
    {kBrowse, 0, "browse", Bool},
    {kHelp, 'h', "help", Bool},
    {kPrintVeConfig, 0, "print-ve-config", String},
    {kPrintCtConfig, 0, "print-ct-config", String},
    {0, 0, nullptr, 0},
};

const CmdLineArgumentSpec kRestoreTable[] = {
    {kInclude, 'e', nullptr, ListOf | String},  {kExclude, 'x', nullptr, ListOf | String},
    {kBackupId, 'b', nullptr, String},          {kFiles, 0, "files", ListOf | String},
    {kSkipLocked, 0, "skip-locked", Bool},      {kSkipVeConfig, 0, "skip-ve-config", Bool},
    {kSkipCtConfig, 0, "skip-ct-config", Bool}, {kForce, 0, "force", Bool},
    {kAsBackupIds, 'B', nullptr, Bool},         {0, 0, nullptr, 0},
};

// -B is a list here: it swallows the plain words after it, which are ignored.
const CmdLineArgumentSpec kListTable[] = {
    {kLatest, 0, "latest", Bool},
    {kFull, 'f', "full", Bool},
    {kInclude, 'e', nullptr, ListOf | String},
    {kAsBackupIds, 'B', nullptr, ListOf | String},
    {kCompatMode, 0, "compat-mode", Bool},
    {0, 0, nullptr, 0},
};

const CmdLineArgumentSpec kBrowseTable[] = {
    {kDirectory, 'd', "dir", String},
    {kCompatMode, 0, "compat-mode", Bool},
    {0, 0, nullptr, 0},
};

// Read after the command's own options, so these two can accompany each command that gets past the
// earlier phases.
const CmdLineArgumentSpec kStorageTable[] = {
    {kStorage, 0, "storage", String},
    {kBackupFolderPath, 0, "backup-folder-path", String},
    {0, 0, nullptr, 0},
};

// The option given under the first of two names, else the one given under the second.
CmdLineArgumentPtr firstGiven(const CmdLineArguments& arguments, int32_t first, int32_t second) {
    CmdLineArgumentPtr option = arguments.get(first);
    return option ? option : arguments.get(second);
}

// Every rule violation is reported on its own line before the usage text.
[[noreturn]] void usageError(const std::string& message) {
    std::cerr << message << std::endl;
    // The exception carries no text, so the message has to be written before it is thrown.
    throw DIDodezur::UsageException();
}

// For "101:abc" idPart is "101", so substr(4) skips the ID and the colon and the message quotes
// "abc". The position stays in range because a bad new ID implies a colon: "101:" gives substr(4)
// on four characters, an empty text.
void checkNewId(const std::string& argument) {
    const RestoreTarget target(argument);
    if (target.badNewId()) {
        usageError("Invalid new CTID \"" + argument.substr(target.idPart.size() + 1) + "\" in " + argument);
    }
}

}  // namespace

// Option -b, for example, is shown as "b", and --files, which has no letter, as "files".
std::string displayName(const CmdLineArgument& argument) {
    return argument.shortName ? std::string(1, argument.shortName) : argument.longName;
}

// The phases share one token list and each takes its own words out of it, so their order matters:
// first the command with its options, then the storage server. Whatever remains was known to no
// table, and the first such word is reported.
void RestoreApplication::parseCommandLine(int argc, char** argv) {
    if (argc < 2) throw DIDodezur::UsageException();
    CmdLineTokens tokens(argv + 1, argv + argc);
    parseCommandPhase(tokens);
    parseStoragePhase(tokens);
    if (!tokens.empty()) usageError(std::string("Unknown or invalid option: ") + tokens.front());
}

// Chooses the command and passes the remaining words to that command's own phase. Removal and
// configuration printing need no such phase, because their option carries its values itself.
void RestoreApplication::parseCommandPhase(CmdLineTokens& tokens) {
    CmdLineArguments arguments(tokens, kCommandTable);
    // The first command in this order decides; the others are ignored.
    if (arguments.get(kHelp)) throw DIDodezur::UsageException();
    if (arguments.get(kList)) {
        command = ListBackups;
        parseListPhase(tokens);
    } else if (CmdLineArgumentPtr remove = arguments.get(kRemove)) {
        command = RemoveBackups;
        std::list<std::string> ids = elementTexts(*remove);
        // An Error rather than a usage exception, so the user sees this one message instead of the
        // usage text.
        if (ids.empty()) throw DIDodezur::Error("Please, specify Backup IDs to remove.");
        removeIds.assign(ids.begin(), ids.end());
    } else if (arguments.get(kBrowse)) {
        command = BrowseBackup;
        parseBrowsePhase(tokens);
    } else if (CmdLineArgumentPtr config = firstGiven(arguments, kPrintVeConfig, kPrintCtConfig)) {
        command = PrintConfig;
        configBackupId = config->stringValue();
    } else {
        // Without a command option the line is a restore; that phase works out which of the three
        // restore forms it is.
        parseRestorePhase(tokens);
    }
}

void RestoreApplication::parseListPhase(CmdLineTokens& tokens) {
    CmdLineArguments arguments(tokens, kListTable);
    listLatest = static_cast<bool>(arguments.get(kLatest));
    listCompatMode = static_cast<bool>(arguments.get(kCompatMode));
    listFull = static_cast<bool>(arguments.get(kFull));
    if (CmdLineArgumentPtr include = arguments.get(kInclude)) {
        // The words are stored unchecked; the test for a bad new ID belongs to the restore phase
        // alone.
        includeIds.splice(includeIds.end(), elementTexts(*include));
    }
    if (arguments.get(kAsBackupIds)) restoreGlobalOptions.asBackupIds = true;
}

void RestoreApplication::parseBrowsePhase(CmdLineTokens& tokens) {
    if (tokens.empty()) throw DIDodezur::UsageException();
    // The backup ID is taken whatever it looks like, even when it begins with a dash.
    browse.backupId = reencodeArgument(tokens.front());
    // Removed before the table is read, so that the browse options are parsed without the ID among
    // them.
    tokens.pop_front();
    CmdLineArguments arguments(tokens, kBrowseTable);
    if (CmdLineArgumentPtr directory = arguments.get(kDirectory)) browse.directory = directory->stringValue();
    browse.compatMode = static_cast<bool>(arguments.get(kCompatMode));
}

// The command starts as RestoreMany and is narrowed step by step: "101" makes it RestoreOne, and
// adding --files or a skipped configuration makes it RestoreFiles. The single container must be
// settled first, since the checks on -e, -x, --files and -b all depend on whether containerSpec is
// empty.
void RestoreApplication::parseRestorePhase(CmdLineTokens& tokens) {
    command = RestoreMany;
    // Only the first word can name the single container; it is kept as typed.
    if (!tokens.empty() && !isOptionWord(tokens.front())) {
        single.containerSpec = tokens.front();
        tokens.pop_front();
        command = RestoreOne;
    }
    CmdLineArguments arguments(tokens, kRestoreTable);
    if (arguments.get(kForce)) restoreGlobalOptions.force = true;
    if (arguments.get(kAsBackupIds)) restoreGlobalOptions.asBackupIds = true;
    // Both spellings mean the same; which one is picked affects only the name shown in an error
    // message.
    CmdLineArgumentPtr skipConfig = firstGiven(arguments, kSkipCtConfig, kSkipVeConfig);

    takeContainerList(arguments.get(kInclude), skipConfig, "Invalid usage of -e option.", includeIds);
    takeContainerList(arguments.get(kExclude), skipConfig, "Invalid usage of -x option.", excludeIds);

    if (CmdLineArgumentPtr files = arguments.get(kFiles)) {
        // File paths need one container to go into, so --files without a leading container word is
        // refused.
        if (single.containerSpec.empty()) {
            usageError("Invalid use option " + displayName(*files) +
                       ", destination environment does not specified.");
        }
        std::list<std::string> paths = elementTexts(*files);
        single.files.assign(paths.begin(), paths.end());
        command = RestoreFiles;
        single.skipLocked = static_cast<bool>(arguments.get(kSkipLocked));
    }

    if (CmdLineArgumentPtr backupId = arguments.get(kBackupId)) {
        if (single.containerSpec.empty()) {
            usageError("Option " + displayName(*backupId) +
                       " can be used only when single destination environment specified.");
        }
        // A backup chosen with -b excludes a new ID: "101:205" stops here, before the form of the
        // new ID is checked.
        if (single.containerSpec.find(':') != std::string::npos) {
            usageError("Option " + displayName(*backupId) + " cannot be used when new CTID is specified");
        }
        std::cerr << "Restore environment " << single.containerSpec
                  << " from backup: " << backupId->stringValue() << std::endl;
        single.backupId = backupId->stringValue();
    }

    // A new ID that names no container must stop the run here: read as none, it would restore the live
    // container in place.
    if (!single.containerSpec.empty()) checkNewId(single.containerSpec);
    // Only the words of -e can carry a new ID to restore under; those of -x are not checked.
    for (const std::string& word : includeIds) checkNewId(word);

    // A single container restored without its configuration is a file restore of its whole tree.
    if (skipConfig && command == RestoreOne) {
        single.files.push_back("/");
        command = RestoreFiles;
    }
}

// Serves -e and -x alike. An option that was not given leaves ids untouched; one that was given
// replaces its contents, after the two conflicts are ruled out: a skipped configuration first,
// then a single container named on the same line.
void RestoreApplication::takeContainerList(const CmdLineArgumentPtr& list,
                                           const CmdLineArgumentPtr& skipConfig, const char* misuseMessage,
                                           std::list<std::string>& ids) const {
    if (!list) return;
    if (skipConfig) {
        usageError("Incompatible options: " + displayName(*list) + " and " + displayName(*skipConfig));
    }
    if (!single.containerSpec.empty()) usageError(misuseMessage);
    ids = elementTexts(*list);
}

void RestoreApplication::parseStoragePhase(CmdLineTokens& tokens) {
    CmdLineArguments arguments(tokens, kStorageTable);
    if (CmdLineArgumentPtr storage = arguments.get(kStorage)) storageAddress = storage->stringValue();
    // The optional is set whenever the option appears, whatever its text, so folderPathOrNull()
    // gives null only when the option is absent.
    if (CmdLineArgumentPtr path = arguments.get(kBackupFolderPath)) {
        restoreGlobalOptions.backupFolderPath = path->stringValue();
    }
}
