/*
 * Turns a request's choice of folder into an open storage that requests share.
 * openRequestedStorage() has the folder picked and normalised, then openExisting() checks that it
 * is there before open() looks it up or opens it. The map is keyed by the folder's text, so a
 * folder must arrive in one spelling to be opened once.
 */
#include "agent/backup/storage_folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "agent/base/log.h"

namespace kragent {

Status StorageFolders::open(const std::string& folder, std::shared_ptr<store::Storage>* storage) {
    // Held during the opening too: a second request for the same new folder waits, then finds the
    // entry instead of opening it again.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = open_.find(folder);
    if (found != open_.end()) {
        *storage = found->second;
        return Status();
    }
    std::unique_ptr<store::Storage> opened;
    Status status = store::Storage::open(folder, &opened, [](const std::string& line) { logLine(line); });
    // A failed opening leaves no entry behind, so the next request tries afresh.
    if (!status.ok()) return status;
    *storage = open_[folder] = std::move(opened);
    return Status();
}

Status StorageFolders::openExisting(const std::string& folder, std::shared_ptr<store::Storage>* storage) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        // Only these two errors mean that the path isn't there. Others, such as a denied access,
        // say nothing about that and are reported as system errors.
        if (errno != ENOENT && errno != ENOTDIR) return systemError("can't reach " + folder);
        return Status::error(ErrorCode::kNotFound, "the backup storage folder " + folder + " does not exist");
    }
    if (!S_ISDIR(st.st_mode)) {
        return Status::error(ErrorCode::kNotFound,
                             "the backup storage folder " + folder + " is not a folder");
    }
    return open(folder, storage);
}

Status storageFolderFor(const StorageConfigStore& config, const krl::wire::DSConfiguration* custom,
                        std::string* folder) {
    std::string named;
    // With a custom folder the node's configuration isn't loaded at all, so a failure to load it
    // can't stop such a request.
    if (custom != nullptr) {
        named = custom->path();
    } else {
        StorageConfig stored;
        Status status = config.load(&stored);
        if (!status.ok()) return status;
        named = stored.path;
    }
    return normalizeStorageFolder(named, folder);
}

Status openRequestedStorage(const StorageConfigStore& config, StorageFolders& folders,
                            const krl::wire::DSConfiguration* custom,
                            std::shared_ptr<store::Storage>* storage) {
    std::string folder;
    Status status = storageFolderFor(config, custom, &folder);
    if (!status.ok()) return status;
    return folders.openExisting(folder, storage);
}

}  // namespace kragent
