/*
 * Maps the options of the command line to their ids and value types, in one table for the words
 * before the nodes and one for those after them, and maps the compression ids to levels. In the
 * two option tables a row holds the id, the short letter or 0, the long name or nullptr, and the
 * type. An all-zero row ends each of them, so no option may use id 0 and new rows go above it.
 */
#include "win/krabackup/backup_option_tables.h"

// Aliases need no code of their own: --Cb carries the id of --C3 and so gives level 3, as --Cg
// gives 1 and --Cn gives 0.
const CmdLineArgumentSpec BackupOptionTable[] = {
    // Accepted and ignored, so that command lines written for older versions still run.
    {kIgnored, 's', nullptr, Bool},
    {kIgnored, 'p', nullptr, Bool},
    {kIgnored, 'A', nullptr, Bool},
    {kIgnored, 'U', nullptr, Bool},
    {kIgnored, 'P', nullptr, Bool},
    {kIgnored, 'u', nullptr, Bool},
    {kHelp, 'h', "help", Bool},
    {kFull, 'F', "Tfull", Bool},
    {kFull, 'I', "Tfull", Bool},
    {kIncremental, 'i', "Tinc", Bool},
    {kDifferential, 0, "Tdiff", Bool},
    {kDescription, 'D', nullptr, String},
    {kRemoveOldest, 'o', "rm-old", Bool},
    {kRemoveTag, 'd', "rm-tag", String},
    {kStorage, 0, "storage", String},
    {kSimultaneous, 'J', nullptr, Bool},
    {kForce, 0, "force", Bool},
    {kCompression0, 0, "C0", Bool},
    {kCompression1, 0, "C1", Bool},
    {kCompression2, 0, "C2", Bool},
    {kCompression3, 0, "C3", Bool},
    {kCompression1, 0, "Cg", Bool},
    {kCompression3, 0, "Cb", Bool},
    {kCompression0, 0, "Cn", Bool},
    {kViewFolder, 0, "view-folder", Bool},
    {kSetFolder, 0, "set-folder", Bool},
    {kSetFolderCreds, 0, "set-folder-creds", String},
    {kBackupFolderPath, 0, "backup-folder-path", String},
    {kBackupFolderLogin, 0, "backup-folder-login", String},
    {kBackupFolderPasswd, 0, "backup-folder-passwd", String},
    {kNoProgress, 'q', "no-progress", Bool},
    {kChainLength, 0, "chain-length", Int},
    {kChainDays, 0, "chain-days", Int},
    {0, 0, nullptr, 0},
};

const CmdLineArgumentSpec ContainerOptionTable[] = {
    {kIncludeContainers, 'e', nullptr, ListOf | String},
    {kExcludeContainers, 'x', nullptr, ListOf | String},
    {kIncludeFiles, 0, "include-files", ListOf | String},
    {kExcludeFiles, 0, "exclude-files", ListOf | String},
    {0, 0, nullptr, 0},
};

// Has no end row: its length is fixed at 4 here and in the header, so a new level must change
// both.
const CompressionLevel CompressionTable[4] = {
    {kCompression0, 0},
    {kCompression1, 1},
    {kCompression2, 2},
    {kCompression3, 3},
};
