#ifndef STORE_BACKUP_MANIFEST_H_
#define STORE_BACKUP_MANIFEST_H_

#include <string>

#include "base/status.h"
#include "store/backup_record.h"
#include "store/storage_space.h"

namespace store {

// A committed backup's own record, kept in its folder beside its archive and index: everything the catalogue
// holds for it, and the digests of its data. The storage folder is the truth and the catalogue an index of
// it, so a lost or damaged catalogue is rebuilt from the manifests.
//
// The file is text, a "key value" line per field: values escape the backslash, control bytes and DEL as
// \xHH, so that every value (a configuration of many lines, a title in any bytes) stays on its line. The
// last line is the SHA-256 of every byte before it: a manifest damaged in any way is refused as a whole.
struct BackupManifest {
    BackupRecord record;
    std::string archiveDigest;  // SHA-256 of the archive file as stored; empty when not recorded (a backup
                                // that was committed before manifests existed)
    std::string indexDigest;    // SHA-256 of the entry index file
    // When the commit began, in nanoseconds: orders the backups of one second as the catalogue did when the
    // catalogue is rebuilt. Made of `created` alone for a backup of before manifests.
    int64_t committedNs = 0;

    static constexpr const char* kFileName = "manifest";

    std::string encode() const;
    // kFailed with the reason when the text is no valid manifest (damaged, truncated, of a newer format).
    static base::Status decode(const std::string& text, BackupManifest* manifest);

    // Writes `folder`/manifest (`folder` a name in the space) crash-safely: written whole under a name of its
    // own, then renamed into place, so that a reader finds it whole or not at all. Fails when a manifest is
    // there already (nothing is replaced in place).
    base::Status write(const StorageSpace& space, const std::string& folder) const;
    // Reads and decodes `folder`/manifest; kNotFound when there is none.
    static base::Status read(const StorageSpace& space, const std::string& folder, BackupManifest* manifest);
};

}  // namespace store

#endif  // STORE_BACKUP_MANIFEST_H_
