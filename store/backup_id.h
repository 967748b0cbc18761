#ifndef STORE_BACKUP_ID_H_
#define STORE_BACKUP_ID_H_

#include <cstdint>
#include <string>

namespace store {

// A backup ID is "YYYYMMDDTHHMMSSZ-xxxxxxxx": the UTC second its backup began, then 8 random lower-case hex
// digits, e.g. "20261213T211500Z-3f9a1c2e". Readable, ordered by time as text, safe as a file name, and
// unique across the nodes sharing a storage folder (the storage reserves each one before use). Needs
// sodium_init.
std::string newBackupId(int64_t now);

// The UTC second as a backup ID begins with it: "YYYYMMDDTHHMMSSZ".
std::string utcStamp(int64_t now);

// Whether a text has the form of a backup ID (so that a folder of that name is one of ours).
bool isBackupId(const std::string& text);

}  // namespace store

#endif  // STORE_BACKUP_ID_H_
