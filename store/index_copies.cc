/*
 * Serves the entry index of a backup from a file in the home folder. A lookup returns the copy
 * already there; failing that, it reads the manifest, streams the index from the space into a
 * temporary file, compares digests and renames the file into place. Reading a copy goes through
 * the same lookup, while a commit can move its staged index there directly. No state is held
 * between calls: the files carry it.
 */
#include "store/index_copies.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/random_id.h"
#include "store/backup_manifest.h"
#include "store/file_sink.h"

namespace store {

using base::ErrorCode;
using base::Status;
using base::UniqueFd;

namespace {

std::string indexName(const std::string& id) {
    return StorageLayout::backup(id) + "/" + StorageLayout::indexName();
}

// Copies the index from the space into `temporary` (a new file of the home folder), digesting it on the way.
Status copyIndex(const StorageCore& core, const std::string& id, const std::string& temporary,
                 std::string* digest) {
    std::unique_ptr<ArchiveSource> source;
    Status status = core.space->read(indexName(id), &source);
    if (status.is(ErrorCode::kNotFound))
        return Status::error(ErrorCode::kNotFound,
                             "the entry index " + core.space->describe(indexName(id)) + " is missing");
    UniqueFd fd;
    // O_EXCL makes an existing file an error instead of overwriting it. If a later step fails the
    // file stays behind, and fetchIndexCopy removes it.
    if (status.ok()) status = core.home.open(temporary, O_WRONLY | O_CREAT | O_EXCL, &fd, 0600);
    if (!status.ok()) return status;
    FileSink sink(std::move(fd), core.home.path(temporary));
    return copyStream(source.get(), &sink, digest);
}

}  // namespace

Status fetchIndexCopy(const StorageCore& core, const std::string& id, std::string* path) {
    const std::string copy = StorageLayout::indexCopy(id);
    Status status = core.home.checkedPath(copy, path);
    // Only kNotFound leads to a fetch. A copy that is found is returned without being digested
    // again, and other errors go straight to the caller.
    if (!status.is(ErrorCode::kNotFound)) return status;
    BackupManifest manifest;
    status = core.home.makeFolder(StorageLayout::indexCopies());
    if (status.ok()) status = BackupManifest::read(*core.space, StorageLayout::backup(id), &manifest);
    if (status.is(ErrorCode::kNotFound))
        return Status::error(ErrorCode::kNotFound,
                             "the manifest of backup " + id + " is missing from " + core.space->where());
    if (!status.ok()) return status;
    // The random part keeps two simultaneous fetches of one backup from writing to the same file.
    const std::string temporary = StorageLayout::indexCopies() + "/." + id + "." + base::randomHex(4);
    std::string digest;
    status = copyIndex(core, id, temporary, &digest);
    if (status.ok() && digest != manifest.indexDigest)
        status = Status::error(ErrorCode::kFailed, "the entry index " + core.space->describe(indexName(id)) +
                                                       " does not match its recorded digest");
    bool inTheWay = false;
    // The rename comes after the digest check, so a fetch never shows a partial or mismatched
    // index under the final name.
    if (status.ok()) status = core.home.rename(temporary, copy, &inTheWay);
    // Runs on success and failure alike, clearing what a failed copy, a wrong digest or a lost
    // race left behind.
    core.home.remove(temporary);
    // Fetched by another request meanwhile: that copy will do.
    if (!status.ok() && !inTheWay) return status;
    return core.home.checkedPath(copy, path);
}

Status readIndexCopy(const StorageCore& core, const std::string& id, std::unique_ptr<ArchiveSource>* source,
                     uint64_t* size) {
    std::string path;
    UniqueFd fd;
    struct stat st;
    Status status = fetchIndexCopy(core, id, &path);
    // Opened by its relative name in a second step, so a copy dropped since the lookup ends in an
    // error here.
    if (status.ok()) status = core.home.open(StorageLayout::indexCopy(id), O_RDONLY, &fd);
    if (status.ok() && ::fstat(fd.get(), &st) != 0) status = base::systemError("can't use " + path);
    if (!status.ok()) return status;
    if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
    FileArchiveSource::open(std::move(fd), path, source);
    return Status();
}

Status keepIndexCopy(const StorageCore& core, const std::string& staged, const std::string& id) {
    Status status = core.home.makeFolder(StorageLayout::indexCopies());
    // Nothing is digested here: `staged` must already be the index whose digest the manifest
    // records.
    if (status.ok()) status = core.home.rename(staged, StorageLayout::indexCopy(id));
    return status;
}

void dropIndexCopy(const StorageCore& core, const std::string& id) {
    if (core.shared()) core.home.remove(StorageLayout::indexCopy(id));
}

}  // namespace store
