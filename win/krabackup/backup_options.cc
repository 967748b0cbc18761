/*
 * Defines the single, process-wide options object that node requests copy.
 */
#include "win/krabackup/backup_options.h"

KRLBackupOptions backupOptions;
