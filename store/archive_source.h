#ifndef STORE_ARCHIVE_SOURCE_H_
#define STORE_ARCHIVE_SOURCE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/unique_fd.h"
#include "store/backup_record.h"

namespace store {

using base::Status;

class Storage;

// The bytes of one backup's archive as stored (zstd-compressed or plain tar), or of another stored file: from
// a local file, a share, or streamed from the storage server's agent. A restore reads each source on a thread
// of its own, one call at a time; dropping the restore waits for a read in progress, so a read that waits on
// the network must return (an error will do) once the request is cancelled.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    // The next bytes, valid until the next call; *size 0 at the end of the archive.
    virtual Status read(const void** data, size_t* size) = 0;
};

// Opens the archive of a backup of the chain being restored; a restore opens each archive at most once, in
// chain order, on the restore's thread.
class ArchiveOpener {
public:
    virtual ~ArchiveOpener() = default;
    virtual Status open(const BackupRecord& backup, std::unique_ptr<ArchiveSource>* source) = 0;
};

// Reads an archive file.
class FileArchiveSource : public ArchiveSource {
public:
    // kNotFound, naming the file, when it is missing; a symbolic link is not followed.
    static Status open(const std::string& path, std::unique_ptr<ArchiveSource>* source);
    // Reads the open file `fd` (named `path` in errors).
    static void open(base::UniqueFd fd, const std::string& path, std::unique_ptr<ArchiveSource>* source);
    Status read(const void** data, size_t* size) override;

private:
    FileArchiveSource(base::UniqueFd fd, std::string path);

    base::UniqueFd fd_;
    std::string path_;
    std::vector<char> buffer_;
};

// Opens the archives of a storage; the storage must outlive it.
class StorageArchiveOpener : public ArchiveOpener {
public:
    explicit StorageArchiveOpener(const Storage* storage) : storage_(storage) {}
    Status open(const BackupRecord& backup, std::unique_ptr<ArchiveSource>* source) override;

private:
    const Storage* storage_;
};

}  // namespace store

#endif  // STORE_ARCHIVE_SOURCE_H_
