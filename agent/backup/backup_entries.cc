/*
 * Resolves a backup address to one backup's entry index and copies the entries of each requested
 * folder into a single wire result. Control runs from the address to the storage, the backup's
 * record, its chain index and then the folders. One status is carried through these steps, so the
 * first failure skips the rest. Owner names are looked up through one object shared by all folders
 * of a request.
 */
#include "agent/backup/backup_entries.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "agent/backup/owner_names.h"
#include "agent/core/storage_folders.h"
#include "base/utf8_repair.h"
#include "proto/wire_codes.h"
#include "store/chain_index.h"
#include "store/tree_path.h"
#include "util/backup_uri.h"

namespace kragent {

using base::ErrorCode;
using base::repairUtf8;
using base::Status;

namespace {

using krl::wire::EntryType;
using store::EntryKind;

constexpr int64_t kNanosecondsPerSecond = 1000000000;

// Regular files leave the switch by the break, so the return at the end also covers a value that
// the switch doesn't name.
EntryType entryType(EntryKind kind) {
    switch (kind) {
        case EntryKind::kDirectory:
            return EntryType::kDirectory;
        case EntryKind::kSymlink:
            return EntryType::kSymlink;
        case EntryKind::kCharDevice:
            return EntryType::kCharDevice;
        case EntryKind::kBlockDevice:
            return EntryType::kBlockDevice;
        case EntryKind::kFifo:
            return EntryType::kFifo;
        case EntryKind::kFile:
            break;
    }
    return EntryType::kFile;
}

// Texts go on the wire, which carries only UTF-8; a tree's names need not be.
std::string wireText(std::string text) {
    // The text came by value, so the repair changes a copy and the index entry keeps its original
    // bytes.
    repairUtf8(&text);
    return text;
}

// Only the last component of the entry's path is sent, as its name.
void entryToWire(const store::IndexEntry& entry, OwnerNames& owners, krl::wire::BackupEntry* wire) {
    std::string parent, name;
    store::splitTreePath(entry.path, &parent, &name);
    wire->set_name(wireText(name));
    wire->set_type(static_cast<int32_t>(entryType(entry.kind)));
    // Keeps the permission, setuid, setgid and sticky bits; what kind of entry it is travels in
    // the type field.
    wire->set_mode(entry.mode & 07777);
    wire->set_owner(wireText(owners.user(entry.uid)));
    wire->set_group(wireText(owners.group(entry.gid)));
    // A negative size is sent as 0, since the cast to unsigned would turn it into a huge number.
    wire->set_size(entry.size < 0 ? 0 : static_cast<uint64_t>(entry.size));
    // Whole seconds, rounded down also before the epoch.
    int64_t seconds = entry.mtimeNs / kNanosecondsPerSecond;
    // Division truncates toward zero: -1500000000 ns gives -1 with a negative remainder, so one
    // more is taken off, giving -2.
    if (entry.mtimeNs % kNanosecondsPerSecond < 0) --seconds;
    wire->set_mtime(seconds);
    // The wire field is a signed 32-bit number, so a larger link count is capped at its maximum.
    wire->set_nlink(
        static_cast<int32_t>(std::min<uint64_t>(entry.nlink, std::numeric_limits<int32_t>::max())));
    wire->set_link_target(wireText(entry.linkTarget));
}

// The folder's path in the tree; a relative one starts from the address's path.
Status folderPath(const BackupAddress& address, const std::string& directory, std::string* path) {
    // With the address path "/var", "etc" becomes "/var/etc", while "/etc" is taken as it is.
    std::string full = !directory.empty() && directory[0] == '/' ? directory : address.path + "/" + directory;
    return store::treePathOf(full, path);
}

// Looks the folder up before listing it, so that a missing folder and an entry of another kind get
// different errors.
Status listFolder(store::ChainIndexReader& index, const BackupAddress& address, const std::string& directory,
                  const krl::wire::ListBackupEntries& request, OwnerNames& owners,
                  krl::wire::BackupEntries* result) {
    std::string path;
    Status status = folderPath(address, directory, &path);
    if (!status.ok()) return status;
    store::IndexEntry folder;
    bool found = false;
    status = index.find(path, &folder, &found);
    if (!status.ok()) return status;
    const std::string shown = store::containerPath(path);
    if (!found) {
        return Status::error(ErrorCode::kNotFound, "backup " + address.id + " has no folder " + shown);
    }
    if (folder.kind != EntryKind::kDirectory) {
        return Status::error(ErrorCode::kInvalidArgument,
                             shown + " in backup " + address.id + " is not a folder");
    }
    std::vector<store::IndexEntry> entries;
    // The first entry and the count apply to each folder separately; any negative count is passed
    // on as -1.
    status = index.listFolder(path, request.first(), request.count() < 0 ? -1 : request.count(), &entries);
    for (const store::IndexEntry& entry : entries) entryToWire(entry, owners, result->add_entries());
    return status;
}

}  // namespace

Status listBackupEntries(AgentCore& core, const krl::wire::ListBackupEntries& request,
                         krl::wire::BackupEntries* result) {
    BackupAddress address;
    std::string error;
    if (!parseBackupUri(request.cwd(), &address, &error))
        return Status::error(ErrorCode::kInvalidArgument, error);
    krl::wire::DSConfiguration custom;
    if (address.storageFolder) custom.set_path(*address.storageFolder);
    std::shared_ptr<store::Storage> storage;
    Status status = openRequestedStorage(*core.storage, core.storageFolders,
                                         address.storageFolder ? &custom : nullptr, &storage);
    store::BackupRecord backup;
    if (status.ok()) status = storage->find(address.id, &backup);
    std::unique_ptr<store::ChainIndexReader> index;
    if (status.ok())
        status = store::ChainIndexReader::open(
            backup.id,
            [&storage](const std::string& id, std::string* path) {
                // The lambda holds a reference to the storage pointer, which is declared before
                // the index and so is destroyed after it.
                return storage->checkedIndexPath(id, path);
            },
            &index);
    OwnerNames owners;
    // The status is tested before the index is used, since the index is null if an earlier step
    // failed. Entries are appended in the order of the requested folders, and the first folder
    // that fails ends the loop.
    for (int i = 0; status.ok() && i < request.directories_size(); ++i)
        status = listFolder(*index, address, request.directories(i), request, owners, result);
    return status;
}

}  // namespace kragent
