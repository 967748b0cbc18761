/*
 * Writes the command-line help to standard error, from either of two texts: the one embedded in
 * the program or the literal below. The two are separate, and neither is derived from the option
 * tables, so a changed option has to be changed in each by hand.
 */
#include "win/krarestore/restore_usage.h"

#include <iostream>

#include "common/usage_printer.h"
#include "win/krarestore/restore_usage_text.h"

namespace DIDodezur {

// The size goes along because the embedded text is measured without a terminating null.
// printBuiltInUsage is handed over as a function and not called here, so the short text appears
// only if the printer falls back to it.
void printUsage() { printUsageText(kUsageText, kUsageTextSize, printBuiltInUsage); }

// The adjacent literals join into one string at compile time, so a dropped "\n" would run two
// lines of help together. The formatter is switched off to keep one source line for each line of
// output.
void printBuiltInUsage() {
    // clang-format off
    std::cerr <<
        "krarestore is the utility to restore Container's which were backed up by means\n"
        "of krbackup. Also it can be used to remove, listing backups\n"
        "and browsing contents of backups.\n"
        "\n"
        "krarestore [CTID[:New CTID] | -e <CTID[:New CTID]'s...> | -x <CTID's...>] [RESTORE OPTIONS] [STORAGE SERVER]\n"
        "krarestore -r, --remove <BackupIDs ...> [STORAGE SERVER]\n"
        "krarestore -l,--list [LIST OPTIONS...] [STORAGE SERVER]\n"
        "krarestore --browse backupID [BROWSE OPTIONS...] [STORAGE SERVER]\n"
        "krarestore --print-ct-config BackupID [STORAGE SERVER]\n"
        "krarestore -h,--help\n"
        "\n"
        "RESTORE OPTIONS:\n"
        "-B\n"
        "\tTreat parameters for -e and -x options as backup ID's.\n"
        "--force\n"
        "\tDon't stop on errors during restore of Container.\n"
        "--files <FILEs...>\n"
        "\tSeparate files to restore, FILE is the full path to the file.\n"
        "--skip-ve-config\n"
        "\tDo not restore Container config.\n"
        "-b backupID\n"
        "\tBackup ID to restore files, if omitted then last backup will used.\n"
        "--skip-locked\n"
        "\tDon't stop on errors during restore of locked files.\n"
        "\n"
        "LIST OPTIONS\n"
        "-f,--full\n"
        "\tShow full information (this option can be used only with --list).\n"
        "--latest\n"
        "\tShow latest backups only (this option can be used only with --list).\n"
        "-e <CT's...>\n"
        "\tList of Container's to show.\n"
        "-B \n"
        "\tTreat parameters for -e option as backup ID's.\n"
        "\n"
        "BROWSE OPTIONS\n"
        "-d,--dir DIR\n"
        "\tSet the paths to the folder whose contents is to be shown.\n"
        "\n"
        "STORAGE SERVER\n"
        "--storage [USER[:PASSW]]@ADDRESS\n"
        "\tSet address and credentials to storage server.\n"
        "\tWhen this argument is omitted then local node will be used as storage server.\n"
        "--backup-folder-path PATH\n"
        "\tPath to a custom backup storage location.\n"
        "\n";
    // clang-format on
}

}  // namespace DIDodezur
