#ifndef WIN_KRARESTORE_COMMAND_ARGUMENTS_H_
#define WIN_KRARESTORE_COMMAND_ARGUMENTS_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// The one command a run of krarestore carries out.
enum RestoreCommand : int32_t {
    RestoreMany = 1,   // the containers named by the -e and -x lists
    RestoreOne = 2,    // the single container named by the first word
    RestoreFiles = 3,  // separate files of one container
    RemoveBackups = 4,
    ListBackups = 5,
    BrowseBackup = 6,
    PrintConfig = 7,
};

// What each command takes from the command line (RestoreApplication fills them).

// --browse
struct BrowseArguments {
    std::string directory;  // -d/--dir
    std::string backupId;   // the word after --browse
    bool compatMode = false;
};

// A single container (RestoreOne) or files of one (RestoreFiles).
struct SingleArguments {
    std::string containerSpec;       // CTID or CTID:NewCTID, as typed
    std::vector<std::string> files;  // --files, or "/" for a single container without its configuration
    std::string backupId;            // -b
    bool skipLocked = false;
};

// RestoreMany, RestoreOne and RestoreFiles.
struct RestoreArguments {
    RestoreCommand command = RestoreMany;
    std::list<std::string> includeIds;  // -e; the containers, or backups with the backup-ID option
    std::list<std::string> excludeIds;  // -x
    SingleArguments single;
    bool latestOnly = false;  // --latest: without -b, the newest of the container's backups only
};

// -l
struct ListArguments {
    bool full = false;
    bool latestOnly = false;
    bool compatMode = false;
    std::list<std::string> ids;  // the backups or containers to list; empty: all
};

// --print-ct-config
struct PrintConfigArguments {
    std::string backupId;
    bool latestOnly = false;
};

#endif  // WIN_KRARESTORE_COMMAND_ARGUMENTS_H_
