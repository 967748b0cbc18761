#ifndef WIN_KRABACKUP_BACKUP_OPTION_TABLES_H_
#define WIN_KRABACKUP_BACKUP_OPTION_TABLES_H_

#include <cstdint>

#include "common/cmd_line_argument.h"

// Option ids of krabackup; rows that share an id are aliases of one option.
enum BackupOptionId : int32_t {
    kIncremental = 1,
    kDifferential = 2,
    kFull = 3,
    kDescription = 4,
    kRemoveTag = 5,
    kRemoveOldest = 6,
    kStorage = 7,
    kHelp = 8,
    kSimultaneous = 9,
    kForce = 10,
    kCompression0 = 11,
    kCompression1 = 12,
    kCompression2 = 13,
    kCompression3 = 14,
    kIncludeContainers = 16,
    kExcludeContainers = 17,
    kIncludeFiles = 18,
    kExcludeFiles = 19,
    kIgnored = 20,
    kViewFolder = 21,
    kSetFolder = 23,
    kSetFolderCreds = 24,
    kChainLength = 25,
    kChainDays = 26,
    kBackupFolderPath = 31,
    kBackupFolderLogin = 32,
    kBackupFolderPasswd = 33,
    kNoProgress = 34,
};

// The BACKUP OPTIONS, read before the node words.
extern const CmdLineArgumentSpec BackupOptionTable[];

// The CT OPTIONS, read after the node words; each is a list of strings.
extern const CmdLineArgumentSpec ContainerOptionTable[];

// The compression option ids and their levels, in the order they are checked.
struct CompressionLevel {
    int32_t id;
    int32_t level;
};
extern const CompressionLevel CompressionTable[4];

#endif  // WIN_KRABACKUP_BACKUP_OPTION_TABLES_H_
