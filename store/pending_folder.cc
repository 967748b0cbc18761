#include "store/pending_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include "store/backup_id.h"
#include "store/backup_manifest.h"
#include "store/content_digest.h"
#include "store/index_copies.h"

namespace store {

using base::ErrorCode;
using base::systemError;
using base::UniqueFd;

namespace {

// A clash needs two backups begun in the same second to draw the same 32 random bits.
constexpr int kIdAttempts = 8;

}  // namespace

Status PendingFolder::create(std::shared_ptr<StorageCore> core, const BackupPlan& plan, int compression,
                             std::unique_ptr<PendingBackup>* pending) {
    const StorageSpace& space = *core->space;
    std::string id;
    std::unique_ptr<SpaceLock> lock;
    std::lock_guard<std::mutex> guard(core->mutex);
    Status status = core->usable();
    if (status.ok() && core->shared()) status = core->home.makeFolder(StorageLayout::staging());
    if (!status.ok()) return status;
    // Made and locked in one transaction, so that no clean-up ever sees the folder unlocked.
    status = core->catalogue->transact([&] {
        for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
            std::string candidate = newBackupId(std::time(nullptr));
            bool listed;
            Status step = core->catalogue->contains(candidate, &listed);
            if (!step.ok()) return step;
            bool taken = listed;
            if (!taken) step = space.exists(StorageLayout::backup(candidate), &taken);
            if (step.ok() && !taken) step = space.exists(StorageLayout::trash(candidate), &taken);
            if (step.ok() && !taken)
                step = space.makeLockedFolder(StorageLayout::pending(candidate), &lock, &taken);
            if (!step.ok()) return step;
            if (taken) continue;
            id = candidate;
            return Status();
        }
        return Status::error(ErrorCode::kFailed, "can't find a free backup ID in " + space.where());
    });
    if (!status.ok()) return status;
    pending->reset(new PendingFolder(std::move(core), plan, compression, id, std::move(lock)));
    return Status();
}

PendingFolder::PendingFolder(std::shared_ptr<StorageCore> core, const BackupPlan& plan, int compression,
                             std::string id, std::unique_ptr<SpaceLock> lock)
    : core_(std::move(core)),
      plan_(plan),
      compression_(compression),
      id_(std::move(id)),
      folder_(StorageLayout::pending(id_)),
      archive_(folder_ + "/" + StorageLayout::archiveName(compression)),
      index_(folder_ + "/" + StorageLayout::indexName()),
      indexPath_(core_->home.path(core_->shared() ? StorageLayout::stagedIndex(id_) : index_)),
      lock_(std::move(lock)) {}

// The archive file, digested and counted as it is written.
class PendingFolder::ArchiveSink : public ByteSink {
public:
    ArchiveSink(std::unique_ptr<ByteSink> file, std::string* digest, uint64_t* size)
        : file_(std::move(file)), digest_(digest), size_(size) {}

    Status write(const void* data, size_t size) override {
        hash_.update(data, size);
        written_ += size;
        return file_->write(data, size);
    }
    Status finish() override {
        Status status = file_->finish();
        if (status.ok()) {
            *digest_ = hash_.finish();
            *size_ = written_;
        }
        return status;
    }

private:
    std::unique_ptr<ByteSink> file_;
    std::string* digest_;
    uint64_t* size_;
    ContentDigest hash_;
    uint64_t written_ = 0;
};

Status PendingFolder::openArchive(std::unique_ptr<ByteSink>* sink) {
    Status status = core_->space->remove(archive_);
    std::unique_ptr<ByteSink> file;
    if (status.ok()) status = core_->space->create(archive_, &file);
    if (!status.ok()) return status;
    archiveDigest_.clear();
    sink->reset(new ArchiveSink(std::move(file), &archiveDigest_, &archiveSize_));
    return Status();
}

PendingFolder::~PendingFolder() {
    // Still locked, so no clean-up competes; what fails to go here goes at the next open.
    if (committed_) return;
    core_->space->remove(folder_);
    if (core_->shared()) core_->home.remove(StorageLayout::stagedIndex(id_));
}

Status PendingFolder::placeIndex(std::string* digest) {
    const StorageLayout& home = core_->home;
    const std::string local = core_->shared() ? StorageLayout::stagedIndex(id_) : index_;
    UniqueFd fd;
    Status status = home.open(local, O_RDONLY, &fd);
    if (!status.ok()) return status;
    if (!core_->shared()) {
        status = ContentDigest::ofOpenFile(fd.get(), indexPath_, digest);
        if (status.ok() && ::fsync(fd.get()) != 0) status = systemError("can't sync " + indexPath_);
        return status;
    }
    // Copied to the pending folder and digested in one read.
    std::unique_ptr<ByteSink> copy;
    status = core_->space->create(index_, &copy);
    if (!status.ok()) return status;
    std::unique_ptr<ArchiveSource> source;
    FileArchiveSource::open(std::move(fd), indexPath_, &source);
    return copyStream(source.get(), copy.get(), digest);
}

Status PendingFolder::commit(BackupRecord* record) {
    if (committed_) return Status::error(ErrorCode::kFailed, "backup " + id_ + " is already committed");
    if (archiveDigest_.empty())
        return Status::error(ErrorCode::kFailed, "the archive of backup " + id_ + " was not finished");
    BackupManifest manifest;
    Status status = placeIndex(&manifest.indexDigest);
    if (!status.ok()) return status;

    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    record->id = id_;
    record->created = now.tv_sec;
    record->size = archiveSize_;
    record->type = plan_.type;
    record->baseId = plan_.baseId;
    record->fullId = plan_.fullId.empty() ? id_ : plan_.fullId;
    record->compression = compression_;
    // The manifest is in place before the folder is: a committed backup always carries its record.
    manifest.record = *record;
    manifest.committedNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    manifest.archiveDigest = archiveDigest_;
    status = manifest.write(*core_->space, folder_);
    if (!status.ok()) return status;

    const StorageSpace& space = *core_->space;
    bool moved = false;
    std::lock_guard<std::mutex> guard(core_->mutex);
    status = core_->usable();
    if (!status.ok()) return status;
    status = core_->catalogue->transact([&] {
        Status step = checkBasesListed();
        if (!step.ok()) return step;
        // On a shared space another machine may have removed a base meanwhile, which only the data tells:
        // the rename checks that the bases are still there (in its own step where the store can).
        RenameGuard guard;
        if (core_->shared())
            for (const std::string* base : {&plan_.baseId, &plan_.fullId})
                if (!base->empty()) guard.present.push_back(StorageLayout::backup(*base));
        step = space.renameGuarded(folder_, StorageLayout::backup(id_), &guard);
        if (!guard.missing.empty()) return baseRemoved(guard.missing.substr(guard.missing.rfind('/') + 1));
        if (!step.ok()) return step;
        moved = true;
        step = space.sync(StorageLayout::data());
        if (!step.ok()) return step;
        return core_->catalogue->insert(*record);
    });
    if (!status.ok()) {
        // Back where the destructor removes it; should this fail, the data is an orphan for the next open.
        if (moved) space.rename(StorageLayout::backup(id_), folder_);
        return status;
    }
    committed_ = true;
    lock_.reset();
    // Without its copy the index is fetched again when first read.
    if (core_->shared()) keepIndexCopy(*core_, StorageLayout::stagedIndex(id_), id_);
    return Status();
}

// A backup removed while this one was written would leave it with nothing to build on.
Status PendingFolder::checkBasesListed() {
    for (const std::string* base : {&plan_.baseId, &plan_.fullId}) {
        if (base->empty()) continue;
        bool listed;
        Status status = core_->catalogue->contains(*base, &listed);
        if (!status.ok()) return status;
        if (!listed) return baseRemoved(*base);
    }
    return Status();
}

Status PendingFolder::baseRemoved(const std::string& base) const {
    return Status::error(ErrorCode::kFailed,
                         "backup " + base + ", which backup " + id_ + " builds on, has been removed");
}

}  // namespace store
