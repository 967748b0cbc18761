#ifndef UTIL_BACKUP_URI_H_
#define UTIL_BACKUP_URI_H_

#include <optional>
#include <string>

// The address of a path inside a backup, as the client library writes it and the storage server's agent
// reads it:
//
//   backup://<ID>/<PATH>[?storage=<FOLDER>]
//
// ID is the backup ID; PATH is the path inside the backed-up tree, without its leading '/' (empty for the
// top); FOLDER is the storage folder that holds the backup when it is not the node's configured one. Every
// byte of the ID other than A-Z a-z 0-9 - . _ ~ is written as %XX (upper-case hex), and so is every byte of
// PATH and FOLDER other than those and '/'. Credentials never travel in an address.
struct BackupAddress {
    std::string id;
    std::string path;  // always begins with '/' once parsed; "/" is the top
    std::optional<std::string> storageFolder;
};

std::string formatBackupUri(const BackupAddress& address);

// False, with *error saying why, for a text that is not such an address or that has an empty ID.
bool parseBackupUri(const std::string& text, BackupAddress* address, std::string* error);

#endif  // UTIL_BACKUP_URI_H_
