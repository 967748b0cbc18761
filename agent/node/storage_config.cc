/*
 * Brings storage locations into one normal form and keeps the storage configuration in a key-value
 * file, its password sealed with the node key. load and update both read through loadLocked while
 * holding the same mutex. update checks and normalizes the new values before it takes the lock,
 * then merges in the stored password and writes the file anew. No configuration is cached, so a
 * load reads the file each time.
 */
#include "agent/node/storage_config.h"

#include <utility>
#include <vector>

#include "agent/base/log.h"
#include "base/file_util.h"
#include "base/kv_file.h"
#include "store/pool_location.h"
#include "store/share_location.h"
#include "util/secret.h"

namespace kragent {
using base::ErrorCode;
using base::formatKeyValue;
using base::isStorableValue;
using base::KeyValue;
using base::readKeyValueFile;
using base::Status;
using base::writeFileAtomically;

Status normalizeStorageFolder(const std::string& path, std::string* normal) {
    // Pools and shares have parsers of their own and are tried first, before the path is judged as
    // a local folder.
    if (store::looksLikePool(path)) {
        store::PoolLocation location;
        Status status = store::parsePoolLocation(path, &location);
        if (status.ok()) *normal = location.name();
        return status;
    }
    if (store::looksLikeShare(path)) {
        store::ShareLocation location;
        Status status = store::parseShareLocation(path, &location);
        if (status.ok()) *normal = location.name();
        return status;
    }
    if (path.empty() || path[0] != '/') {
        return Status::error(ErrorCode::kInvalidArgument,
                             "the backup storage folder \"" + path + "\" is not an absolute path");
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // Works on the text alone, so links aren't resolved. "/a/./b/../c/" collects a and b, drops b
    // at "..", adds c and skips the empty last part, giving "/a/c".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (part == "..") {
            // At the top there is nothing to drop, so "/../x" becomes "/x".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    normal->clear();
    for (const std::string& part : parts) *normal += "/" + part;
    // No parts are left for "/" or "/a/..", which both mean the root.
    if (normal->empty()) *normal = "/";
    return Status();
}

StorageConfig::~StorageConfig() { wipeSecret(password); }

StorageConfigStore::StorageConfigStore(std::string path, std::string defaultPath, const NodeKey& key)
    : path_(std::move(path)), defaultPath_(std::move(defaultPath)), key_(key) {}

Status StorageConfigStore::load(StorageConfig* config) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loadLocked(config);
}

// The caller must hold mutex_. A std::mutex can't be taken twice by one thread, so update calls
// this rather than load.
Status StorageConfigStore::loadLocked(StorageConfig* config) const {
    *config = StorageConfig();
    config->path = defaultPath_;
    std::vector<KeyValue> entries;
    std::string notice;
    Status status = readKeyValueFile(path_, &entries, &notice);
    if (status.is(ErrorCode::kNotFound)) return Status();
    if (!status.ok()) return status;
    if (!notice.empty()) logLine(notice);
    for (const KeyValue& entry : entries) {
        if (entry.key == "KIND") {
            if (entry.value != "0" && entry.value != "1") {
                return Status::error(ErrorCode::kInvalidArgument, path_ + ": KIND must be 0 or 1");
            }
            config->kind = entry.value == "1" ? StorageKind::kShare : StorageKind::kLocal;
        } else if (entry.key == "PATH") {
            config->path = entry.value;
        } else if (entry.key == "LOGIN") {
            config->hasLogin = true;
            config->login = entry.value;
        } else if (entry.key == "PASSWORD") {
            status = key_.open(entry.value, &config->password);
            if (!status.ok()) {
                return Status::error(ErrorCode::kInvalidArgument,
                                     path_ + ": the password can't be opened: " + status.message());
            }
            config->hasPassword = true;
        }
    }
    return Status();
}

Status StorageConfigStore::update(const StorageConfig& given) {
    StorageConfig update = given;
    if (update.path.empty() || !isStorableValue(update.path))
        return Status::error(ErrorCode::kInvalidArgument, "invalid storage path");
    // A share may be named with backslashes (\\HOST\SHARE); such a name is kept as given.
    if (update.kind != StorageKind::kShare || update.path[0] != '\\') {
        Status normalized = normalizeStorageFolder(given.path, &update.path);
        if (!normalized.ok()) return normalized;
    }
    if (update.hasLogin && !isStorableValue(update.login)) {
        return Status::error(ErrorCode::kInvalidArgument, "invalid storage login");
    }
    // Held from the read to the write; otherwise a password stored by another update in between
    // could be overwritten with the older one.
    std::lock_guard<std::mutex> lock(mutex_);
    StorageConfig kept;
    Status status = loadLocked(&kept);
    // A file that can't be read or opened with the key stops the update, so it isn't overwritten.
    if (!status.ok()) return status;
    // Without a new password the stored one is carried over. A given but empty one removes it,
    // since no PASSWORD line is written. The login isn't carried over: leaving it out drops it.
    const StorageConfig& secret = update.hasPassword ? update : kept;

    // The enum's number goes into the file and loadLocked reads "1" as a share, so renumbering
    // StorageKind would change what existing files mean.
    std::string text = formatKeyValue("KIND", std::to_string(static_cast<int>(update.kind))) +
                       formatKeyValue("PATH", update.path);
    if (update.hasLogin) text += formatKeyValue("LOGIN", update.login);
    if (secret.hasPassword && !secret.password.empty())
        text += formatKeyValue("PASSWORD", key_.seal(secret.password));
    return writeFileAtomically(path_, text, 0600);
}

}  // namespace kragent
