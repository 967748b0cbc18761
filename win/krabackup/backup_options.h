#ifndef WIN_KRABACKUP_BACKUP_OPTIONS_H_
#define WIN_KRABACKUP_BACKUP_OPTIONS_H_

#include "krl/krl_backup_records.h"

// The options of a node backup request, published at the end of the option phase; every node's backup
// starts from a copy of it and sets its own ignore-errors flag and file lists.
extern KRLBackupOptions backupOptions;

#endif  // WIN_KRABACKUP_BACKUP_OPTIONS_H_
