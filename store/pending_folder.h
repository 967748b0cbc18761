#ifndef STORE_PENDING_FOLDER_H_
#define STORE_PENDING_FOLDER_H_

#include <memory>
#include <string>

#include "agent/base/unique_fd.h"
#include "store/storage.h"
#include "store/storage_core.h"

namespace store {

// A backup written into its pending folder, which it keeps locked while it lives so that another process's
// clean-up never takes it for a leftover. Used by one thread.
class PendingFolder : public PendingBackup {
public:
    // Reserves a new backup ID (no record, data or other pending backup has it) and makes its folder.
    static Status create(std::shared_ptr<StorageCore> core, const BackupPlan& plan, int compression,
                         std::unique_ptr<PendingBackup>* pending);
    ~PendingFolder() override;

    const std::string& id() const override { return id_; }
    const std::string& archivePath() const override { return archivePath_; }
    const std::string& indexPath() const override { return indexPath_; }
    Status openArchive(std::unique_ptr<ByteSink>* sink) override;
    Status commit(BackupRecord* record) override;

private:
    PendingFolder(std::shared_ptr<StorageCore> core, const BackupPlan& plan, int compression, std::string id,
                  kragent::UniqueFd lock);
    class ArchiveSink;

    Status checkBasesListed();
    // Writes and syncs the manifest of the filled record into the pending folder, digesting the open archive
    // (unless its sink did) and index.
    Status writeManifest(const BackupRecord& record, int64_t committedNs, int archive, int index);
    // Opens a regular file of the pending folder, following no link.
    Status openData(const std::string& name, kragent::UniqueFd* fd) const;

    std::shared_ptr<StorageCore> core_;
    const BackupPlan plan_;
    const int compression_;
    const std::string id_;
    const std::string folder_;
    const std::string archivePath_;
    const std::string indexPath_;
    std::string archiveDigest_;  // set by a finished ArchiveSink
    kragent::UniqueFd lock_;     // the folder, open and locked; closed once committed
    bool committed_ = false;
};

}  // namespace store

#endif  // STORE_PENDING_FOLDER_H_
