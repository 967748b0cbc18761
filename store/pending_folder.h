#ifndef STORE_PENDING_FOLDER_H_
#define STORE_PENDING_FOLDER_H_

#include <memory>
#include <string>

#include "store/storage.h"
#include "store/storage_core.h"

namespace store {

// A backup written into its pending folder, which it keeps locked while it lives so that no process's
// clean-up (on this machine or another sharing the space) takes it for a leftover. The entry index is
// written in place when the space is a local folder, else staged in the home folder and copied to the
// pending folder at commit. Used by one thread.
class PendingFolder : public PendingBackup {
public:
    // Reserves a new backup ID (no record, data or other pending backup has it) and makes its folder.
    static Status create(std::shared_ptr<StorageCore> core, const BackupPlan& plan, int compression,
                         std::unique_ptr<PendingBackup>* pending);
    ~PendingFolder() override;

    const std::string& id() const override { return id_; }
    const std::string& indexPath() const override { return indexPath_; }
    Status openArchive(std::unique_ptr<ByteSink>* sink) override;
    Status commit(BackupRecord* record) override;

private:
    PendingFolder(std::shared_ptr<StorageCore> core, const BackupPlan& plan, int compression, std::string id,
                  std::unique_ptr<SpaceLock> lock);
    class ArchiveSink;

    Status checkBasesListed();
    Status baseRemoved(const std::string& base) const;
    // Makes the entry index durable in the pending folder (copying a staged one there), digesting it.
    Status placeIndex(std::string* digest);

    std::shared_ptr<StorageCore> core_;
    const BackupPlan plan_;
    const int compression_;
    const std::string id_;
    const std::string folder_;  // the pending folder, a name in the space
    const std::string archive_;
    const std::string index_;
    std::string indexPath_;
    std::string archiveDigest_;  // set by a finished ArchiveSink
    uint64_t archiveSize_ = 0;
    std::unique_ptr<SpaceLock> lock_;  // released once committed
    bool committed_ = false;
};

}  // namespace store

#endif  // STORE_PENDING_FOLDER_H_
