#include "store/pending_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "store/backup_id.h"
#include "store/backup_manifest.h"
#include "store/content_digest.h"
#include "store/file_sink.h"
#include "store/folder_ops.h"

namespace store {

using kragent::ErrorCode;
using kragent::systemError;
using kragent::UniqueFd;

namespace {

// A clash needs two backups begun in the same second to draw the same 32 random bits.
constexpr int kIdAttempts = 8;

}  // namespace

Status PendingFolder::create(std::shared_ptr<StorageCore> core, const BackupPlan& plan, int compression,
                             std::unique_ptr<PendingBackup>* pending) {
    const StorageLayout& layout = core->layout;
    std::string id;
    UniqueFd lock;
    std::lock_guard<std::mutex> guard(core->mutex);
    Status status = core->usable();
    if (!status.ok()) return status;
    // Made and locked in one transaction, so that a clean-up never sees the folder unlocked.
    status = core->catalogue->transact([&] {
        for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
            std::string candidate = newBackupId(std::time(nullptr));
            bool listed;
            Status step = core->catalogue->contains(candidate, &listed);
            if (!step.ok()) return step;
            if (listed || pathExists(layout.backupFolder(candidate)) ||
                pathExists(layout.trashFolder(candidate)))
                continue;
            std::string folder = layout.pendingFolder(candidate);
            if (::mkdir(folder.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                return systemError("can't create " + folder);
            }
            bool locked;
            step = lockFolder(folder, &lock, &locked);
            if (!step.ok() || !locked) {
                removeTree(folder);
                return step.ok() ? Status::error(ErrorCode::kFailed, "can't lock " + folder) : step;
            }
            id = candidate;
            return Status();
        }
        return Status::error(ErrorCode::kFailed, "can't find a free backup ID in " + layout.folder());
    });
    if (!status.ok()) return status;
    pending->reset(new PendingFolder(std::move(core), plan, compression, id, std::move(lock)));
    return Status();
}

PendingFolder::PendingFolder(std::shared_ptr<StorageCore> core, const BackupPlan& plan, int compression,
                             std::string id, UniqueFd lock)
    : core_(std::move(core)),
      plan_(plan),
      compression_(compression),
      id_(std::move(id)),
      folder_(core_->layout.pendingFolder(id_)),
      archivePath_(folder_ + "/" + StorageLayout::archiveName(compression)),
      indexPath_(folder_ + "/" + StorageLayout::indexName()),
      lock_(std::move(lock)) {}

// The archive file, digested as it is written.
class PendingFolder::ArchiveSink : public ByteSink {
public:
    ArchiveSink(std::unique_ptr<FileSink> file, std::string* digest)
        : file_(std::move(file)), digest_(digest) {}

    Status write(const void* data, size_t size) override {
        hash_.update(data, size);
        return file_->write(data, size);
    }
    Status finish() override {
        Status status = file_->finish();
        if (status.ok()) *digest_ = hash_.finish();
        return status;
    }

private:
    std::unique_ptr<FileSink> file_;
    std::string* digest_;
    ContentDigest hash_;
};

Status PendingFolder::openArchive(std::unique_ptr<ByteSink>* sink) {
    std::unique_ptr<FileSink> file;
    Status status = FileSink::create(archivePath_, &file);
    if (!status.ok()) return status;
    archiveDigest_.clear();
    sink->reset(new ArchiveSink(std::move(file), &archiveDigest_));
    return Status();
}

PendingFolder::~PendingFolder() {
    // Still locked, so no clean-up competes; what fails to go here goes at the next open.
    if (!committed_) removeTree(folder_);
}

Status PendingFolder::commit(BackupRecord* record) {
    if (committed_) return Status::error(ErrorCode::kFailed, "backup " + id_ + " is already committed");
    struct stat archive;
    if (::stat(archivePath_.c_str(), &archive) != 0) return systemError("can't use " + archivePath_);
    if (!pathExists(indexPath_)) return systemError("can't use " + indexPath_);

    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    record->id = id_;
    record->created = now.tv_sec;
    record->size = static_cast<uint64_t>(archive.st_size);
    record->type = plan_.type;
    record->baseId = plan_.baseId;
    record->fullId = plan_.fullId.empty() ? id_ : plan_.fullId;
    record->compression = compression_;
    // The manifest is in place before the folder is: a committed backup always carries its record.
    Status status = writeManifest(*record, static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec);
    if (status.ok()) status = syncFiles(folder_);
    if (!status.ok()) return status;

    const StorageLayout& layout = core_->layout;
    std::string target = layout.backupFolder(id_);
    bool moved = false;
    std::lock_guard<std::mutex> guard(core_->mutex);
    status = core_->usable();
    if (!status.ok()) return status;
    status = core_->catalogue->transact([&] {
        Status step = checkBasesListed();
        if (!step.ok()) return step;
        if (::rename(folder_.c_str(), target.c_str()) != 0) return systemError("can't move " + folder_);
        moved = true;
        step = syncFolder(layout.dataFolder());
        if (!step.ok()) return step;
        return core_->catalogue->insert(*record);
    });
    if (!status.ok()) {
        // Back where the destructor removes it; should this fail, the data is an orphan for the next open.
        if (moved) ::rename(target.c_str(), folder_.c_str());
        return status;
    }
    committed_ = true;
    lock_.reset();
    return Status();
}

Status PendingFolder::writeManifest(const BackupRecord& record, int64_t committedNs) {
    BackupManifest manifest;
    manifest.record = record;
    manifest.committedNs = committedNs;
    Status status;
    manifest.archiveDigest = archiveDigest_;
    if (manifest.archiveDigest.empty()) status = ContentDigest::ofFile(archivePath_, &manifest.archiveDigest);
    if (status.ok()) status = ContentDigest::ofFile(indexPath_, &manifest.indexDigest);
    if (status.ok()) status = manifest.write(folder_);
    return status;
}

// A backup removed while this one was written would leave it with nothing to build on.
Status PendingFolder::checkBasesListed() {
    for (const std::string* base : {&plan_.baseId, &plan_.fullId}) {
        if (base->empty()) continue;
        bool listed;
        Status status = core_->catalogue->contains(*base, &listed);
        if (!status.ok()) return status;
        if (!listed) {
            return Status::error(ErrorCode::kFailed, "backup " + *base + ", which backup " + id_ +
                                                         " builds on, has been removed");
        }
    }
    return Status();
}

}  // namespace store
