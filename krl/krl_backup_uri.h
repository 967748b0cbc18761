#ifndef KRL_KRL_BACKUP_URI_H_
#define KRL_KRL_BACKUP_URI_H_

#include <cstdint>
#include <string>

#include "krl/krl_ds_location.h"

// An address text as agents take it.
class KRLURI {
public:
    const std::string& getUri() const { return uri_; }
    void setUri(const std::string& uri) { uri_ = uri; }

private:
    std::string uri_;
};

// The address of a path inside a backup: the backup's ID, the path and, when the backup is not in the
// storage server's configured folder, the storage location that holds it. Its text form is described in
// util/backup_uri.h.
class KRLBackupURI {
public:
    virtual ~KRLBackupURI() = default;

    // Writes the address text; KRL_ERR_INVALID_ARGUMENT, leaving `out` alone, when the storage location is
    // a share or carries credentials: a password never travels in an address text.
    int32_t uri(KRLURI& out) const;

    std::string id;
    std::string path;
    KRLDSLocation storage;
    bool storageGiven = false;
};

#endif  // KRL_KRL_BACKUP_URI_H_
