#include "win/krabackup/backup_options.h"

BackupOptions backupOptions;
