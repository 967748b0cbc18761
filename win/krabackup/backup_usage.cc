/*
 * Prints the help for the command line on standard error. printUsage hands the embedded text and
 * the built-in printer to a common routine, with the built-in text as the fallback. Neither text
 * is generated from the option tables, so a changed option has to be edited here by hand as well.
 */
#include "win/krabackup/backup_usage.h"

#include <iostream>

#include "common/usage_printer.h"
#include "win/krabackup/backup_usage_text.h"

namespace RIDurava {

// The size goes along because the text is measured by length, not by a terminating null.
void printUsage() { printUsageText(kUsageText, kUsageTextSize, printBuiltInUsage); }

void printBuiltInUsage() {
    // clang-format off
    std::cerr << "krabackup [BACKUP OPTIONS...] NODE1 ... [CT OPTIONS...]\n\n" << "[BACKUP OPTIONS]\n";
    // All three spellings share the id kFull.
    std::cerr << "-F, -I, --Tfull\n\tCreate a full backup.\n";
    std::cerr << "-i, --Tinc\n\tMake an incremental backup or, if no full backups are available, a full backup." << std::endl;
    std::cerr << "--Tdiff\n\tMake a differential backup or, if no full backups are available, a full backup " << std::endl;
    std::cerr << "-o,--rm-old\n\tCreate a backup and then remove the oldest backups." << std::endl;
    std::cerr << "-d,--rm-tag\n\tCreate a backup and then remove the backup with the\n\tspecified backupID. You can learn the backup IDs of the" << std::endl;
    // In this mode no progress bars are shown, with or without -q.
    std::cerr << "-J\n\tDo backing up nodes simultaneously if more than one source node specified." << std::endl;
    // The option also lets a run go on to the next node after one node's backup has failed.
    std::cerr << "--force\n\tDon't stop on errors during backup of Container. Should be used when more than" << "\n\tone Container's specified to backup.\n";
    std::cerr << "--view-folder\n\t Show current backup storage configuration." << std::endl;
    // Counts as setting the folder too, just like --set-folder.
    std::cerr << "--set-folder-creds [USER[:PASSWORD]]\n\t Set backup storage login credentials." << std::endl;
    // A path is enough for applyFolderSettings to change a configuration; a login or password
    // alone is not, unless a folder is being set.
    std::cerr << "--backup-folder-path PATH\n\tPath to a custom backup storage location." << std::endl;
    std::cerr << "--backup-folder-login USER\n\tUsername for a custom backup storage on a samba share." << std::endl;
    // The share kind needs login, password and a path that starts with a slash or backslash: with
    // both credentials, \\host\dir is a share and D:\dir is local.
    std::cerr << "--backup-folder-passwd PASSWORD\n\tPassword for a custom backup storage on a samba share." << std::endl;
    std::cerr << "--set-folder\n\tUse --backup-folder-* options values to change backup storage configuration." << std::endl;
    std::cerr << "-D DESCRIPTION\n\tSet backup description.\n" << "--chain-length NUMBER\n\tMaximum number of incremental backups before creating a new full backup.\n";
    std::cerr << "--chain-days NUMBER\n\tMaximum period of time before creating a new full backup.\n" << "-C<x>\n\tSet compression level in range from 0 to 3.\n";
    std::cerr << "--storage [USER[:PASSWD]]@ADDRESS\n\tSet address and credentials for storage server," << " where backup is stored.\n";
    std::cerr << "NODE\n\tNODE parameter specifies the node to be backed up." << std::endl;
    std::cerr << "\n\t Node should be specified in format: [USER[:PASSWD]]@ADDRESS." << std::endl;
    // These lists are added to every source node, not just to the last one typed.
    std::cerr << "\n[CT OPTIONS]\n" << "-e <CTs>\n\tList of Containers to backing up. Back up all the Containers if omitted.\n";
    // Even when -e is omitted, selectContainers leaves out the service container.
    std::cerr << "-x <CTs>\n\tList of Containers to skip. Do not skip any Containers if omitted.\n" << "--include-files <files>\n\tPaths(files) to include in backups.\n";
    std::cerr << "--exclude-files <files>\n\tPaths(files) to exclude from backups.\n";
    std::cerr << std::endl;
    // clang-format on
}

}  // namespace RIDurava
