/*
 * Opens backup storages on request and keeps each one open for later requests, so that a location
 * is opened once for a given login. A request's configuration is first turned into a normalised
 * folder and a login, then looked up in a map of open storages, and only a miss touches the disk
 * or the remote location. Remote locations go through a storage space plus a local catalogue
 * folder, local ones straight to the store. Both public open calls end in the same locked lookup
 * and differ in what they do about a location that does not exist.
 */
#include "agent/core/storage_folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "agent/base/log.h"
#include "agent/core/remote_space.h"
#include "base/file_util.h"
#include "store/content_digest.h"
#include "util/secret.h"

namespace kragent {
using base::ensureDirectory;
using base::ErrorCode;
using base::Status;
using base::systemError;

namespace {

// How many hex digits of the location's digest name its catalogue folder.
constexpr size_t kCatalogueNameDigits = 32;

void logStorage(const std::string& line) { logLine(line); }

}  // namespace

StorageLogin::~StorageLogin() { wipeSecret(password); }

Status StorageFolders::open(const std::string& folder, const StorageLogin& login,
                            std::shared_ptr<store::Storage>* storage) {
    return openLocked(folder, login, true, storage);
}

Status StorageFolders::openExisting(const std::string& folder, const StorageLogin& login,
                                    std::shared_ptr<store::Storage>* storage) {
    // A remote location can't be probed with stat, so the check is left to the remote open, which
    // gets create as false.
    if (isRemoteLocation(folder)) return openLocked(folder, login, false, storage);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        // ENOENT and ENOTDIR both mean that the path is not there. Other errors, such as EACCES,
        // say nothing about whether the folder exists and keep their own system error.
        if (errno != ENOENT && errno != ENOTDIR) return systemError("can't reach " + folder);
        return Status::error(ErrorCode::kNotFound, "the backup storage folder " + folder + " does not exist");
    }
    if (!S_ISDIR(st.st_mode)) {
        return Status::error(ErrorCode::kNotFound,
                             "the backup storage folder " + folder + " is not a folder");
    }
    // Passing true creates nothing unasked: the folder was just found, and openLocked hands the
    // flag to remote opens only.
    return openLocked(folder, login, true, storage);
}

Status StorageFolders::openLocked(const std::string& folder, const StorageLogin& login, bool create,
                                  std::shared_ptr<store::Storage>* storage) {
    const bool remote = isRemoteLocation(folder);
    // A location opened with another login or password is another connection; the key holds no password.
    const std::string key =
        remote ? folder + "\n" + login.login + "\n" + store::ContentDigest::of(login.password) : folder;
    // Held through the open itself, so a second request for the same location waits and then finds
    // the entry instead of opening the storage twice.
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = open_.find(key);
    if (found != open_.end()) {
        *storage = found->second;
        return Status();
    }
    std::unique_ptr<store::Storage> opened;
    Status status = remote ? openRemote(folder, login, create, &opened)
                           : store::Storage::open(folder, &opened, logStorage);
    // A failed open leaves no entry in the map, so the next request tries again.
    if (!status.ok()) return status;
    *storage = open_[key] = std::move(opened);
    return Status();
}

Status StorageFolders::openRemote(const std::string& folder, const StorageLogin& login, bool create,
                                  std::unique_ptr<store::Storage>* storage) {
    std::unique_ptr<store::StorageSpace> space;
    Status status = openRemoteSpace(folder, login.login, login.password, pools_, create, &space);
    // The parent of the catalogue folders is made only once the remote space has opened, and is
    // accessible to its owner alone.
    if (status.ok()) status = ensureDirectory(shareCatalogues_, 0700);
    if (!status.ok()) return status;
    return store::Storage::open(std::move(space), shareCatalogueFolder(shareCatalogues_, folder), storage,
                                logStorage);
}

std::string shareCatalogueFolder(const std::string& shareCatalogues, const std::string& folder) {
    // The digest turns a location, slashes included, into a single path component. It covers the
    // location alone, so a changed login still finds the same catalogue.
    return shareCatalogues + "/" + store::ContentDigest::of(folder).substr(0, kCatalogueNameDigits);
}

Status storageFolderFor(const StorageConfigStore& config, const krl::wire::DSConfiguration* custom,
                        std::string* folder, StorageLogin* login) {
    StorageConfig stored;
    // A request's own folder needs the configuration only for the login of the configured share.
    Status loaded = config.load(&stored);
    if (custom == nullptr && !loaded.ok()) return loaded;
    Status status = normalizeStorageFolder(custom != nullptr ? custom->path() : stored.path, folder);
    // The folder is already set here, so a caller that passes no login gets just that.
    if (!status.ok() || login == nullptr) return status;
    *login = StorageLogin();
    if (custom != nullptr && custom->auth().has_login()) {
        login->login = custom->auth().login();
        login->password = custom->auth().password();
        return Status();
    }
    std::string configured;
    // Both paths are compared in normalised form, so two spellings of one location match. For a
    // different location the login stays empty, and the configured password is not handed to it.
    if (loaded.ok() && normalizeStorageFolder(stored.path, &configured).ok() && configured == *folder &&
        stored.hasLogin) {
        login->login = stored.login;
        login->password = stored.password;
    }
    return Status();
}

Status openRequestedStorage(const StorageConfigStore& config, StorageFolders& folders,
                            const krl::wire::DSConfiguration* custom,
                            std::shared_ptr<store::Storage>* storage) {
    std::string folder;
    StorageLogin login;
    Status status = storageFolderFor(config, custom, &folder, &login);
    if (!status.ok()) return status;
    return folders.openExisting(folder, login, storage);
}

}  // namespace kragent
