#include "store/pending_folder.h"

#include <fcntl.h>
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
            bool taken = listed;
            if (!taken) step = layout.exists(StorageLayout::backup(candidate), &taken);
            if (step.ok() && !taken) step = layout.exists(StorageLayout::trash(candidate), &taken);
            if (step.ok() && !taken) step = layout.makeFolder(StorageLayout::pending(candidate), &taken);
            if (!step.ok()) return step;
            if (taken) continue;
            const std::string folder = StorageLayout::pending(candidate);
            UniqueFd opened;
            bool locked = false;
            step = layout.open(folder, O_RDONLY | O_DIRECTORY, &opened);
            if (step.ok()) step = lockFolder(std::move(opened), layout.path(folder), &lock, &locked);
            if (!step.ok() || !locked) {
                layout.remove(folder);
                return step.ok() ? Status::error(ErrorCode::kFailed, "can't lock " + layout.path(folder))
                                 : step;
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
      folder_(core_->layout.path(StorageLayout::pending(id_))),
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
    // Made in the folder held open, so that nothing renamed or planted in the way is written through.
    const std::string name = StorageLayout::archiveName(compression_);
    if (::unlinkat(lock_.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return systemError("can't replace " + archivePath_);
    UniqueFd fd(
        ::openat(lock_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return systemError("can't create " + archivePath_);
    archiveDigest_.clear();
    sink->reset(new ArchiveSink(std::make_unique<FileSink>(std::move(fd), archivePath_), &archiveDigest_));
    return Status();
}

Status PendingFolder::openData(const std::string& name, UniqueFd* fd) const {
    fd->reset(::openat(lock_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd->valid() && ::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode)) return Status();
    return fd->valid()
               ? Status::error(ErrorCode::kFailed, "can't use " + folder_ + "/" + name + ": no regular file")
               : systemError("can't use " + folder_ + "/" + name);
}

PendingFolder::~PendingFolder() {
    // Still locked, so no clean-up competes; what fails to go here goes at the next open.
    if (!committed_) core_->layout.remove(StorageLayout::pending(id_));
}

Status PendingFolder::commit(BackupRecord* record) {
    if (committed_) return Status::error(ErrorCode::kFailed, "backup " + id_ + " is already committed");
    UniqueFd archiveFd, indexFd;
    struct stat archive;
    Status status = openData(StorageLayout::archiveName(compression_), &archiveFd);
    if (status.ok()) status = openData(StorageLayout::indexName(), &indexFd);
    if (!status.ok()) return status;
    if (::fstat(archiveFd.get(), &archive) != 0) return systemError("can't use " + archivePath_);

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
    status = writeManifest(*record, static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec,
                           archiveFd.get(), indexFd.get());
    if (status.ok()) status = syncFiles(lock_.get(), folder_);
    if (!status.ok()) return status;

    const StorageLayout& layout = core_->layout;
    bool moved = false;
    std::lock_guard<std::mutex> guard(core_->mutex);
    status = core_->usable();
    if (!status.ok()) return status;
    status = core_->catalogue->transact([&] {
        Status step = checkBasesListed();
        if (!step.ok()) return step;
        step = layout.rename(StorageLayout::pending(id_), StorageLayout::backup(id_));
        if (!step.ok()) return step;
        moved = true;
        step = layout.sync(StorageLayout::data());
        if (!step.ok()) return step;
        return core_->catalogue->insert(*record);
    });
    if (!status.ok()) {
        // Back where the destructor removes it; should this fail, the data is an orphan for the next open.
        if (moved) layout.rename(StorageLayout::backup(id_), StorageLayout::pending(id_));
        return status;
    }
    committed_ = true;
    lock_.reset();
    return Status();
}

Status PendingFolder::writeManifest(const BackupRecord& record, int64_t committedNs, int archive, int index) {
    BackupManifest manifest;
    manifest.record = record;
    manifest.committedNs = committedNs;
    Status status;
    manifest.archiveDigest = archiveDigest_;
    if (manifest.archiveDigest.empty())
        status = ContentDigest::ofOpenFile(archive, archivePath_, &manifest.archiveDigest);
    if (status.ok()) status = ContentDigest::ofOpenFile(index, indexPath_, &manifest.indexDigest);
    if (status.ok()) status = manifest.write(core_->layout, StorageLayout::pending(id_));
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
